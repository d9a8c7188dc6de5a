#pragma once
// The guitarist's songs: a backing track (and optionally a dry guitar track) with cues, settings
// and takes, each in its own session folder under DATA/songs, named by a 32-digit identifier
// the song engine accepts. Preparing audio runs track-prep; rendering and live practice run the
// song engine. Every change to a song is a job on the songs' queue, so a song is never changed
// by two jobs at once.
#include "bundle_paths.h"
#include "data_folder.h"
#include "engine_connection.h"
#include "job_board.h"
#include "studio.h"
#include "upload_store.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace ravo::service {

class Songs {
public:
  Songs(BundlePaths paths, const DataFolder& data, JobBoard& jobs, UploadStore& uploads, Studio& studio);
  ~Songs();

  Json state() const;
  Json list() const;
  Json song(const std::string& id) const;
  Json waveform(const std::string& id, int points) const;

  Json create(const Json& body);
  Json addCue(const Json& body);
  Json editCue(const Json& body);
  Json removeCue(const Json& body);
  Json settings(const Json& body);
  Json render(const Json& body);
  Json remove(const Json& body);

  Json takes(const std::string& id) const;
  std::filesystem::path takeAudio(const std::string& song, const std::string& take, const std::string& stream) const;
  Json archiveTake(const Json& body, bool archive);

  Json devices();
  Json start(const Json& body);
  Json stop();
  Json monitor(const Json& body);
  Json tone(const Json& body);
  // The tone slots of the song playing on a device, by tone name in slot order; nothing while no
  // song plays. A song without tones of its own has none (it plays the plug-in's default sound).
  std::optional<std::vector<std::string>> playingToneSlots() const;

  void shutdown();

private:
  Json submit(const std::string& kind, const std::string& song, std::function<Json()> work);
  std::filesystem::path folderOf(const std::string& id) const;  // throws for an unknown song
  Json load(const std::string& id) const;
  void store(const Json& song);
  std::shared_ptr<EngineConnection> engine();  // started on first use, again after it died
  Json prepareAudio(const std::filesystem::path& folder, const std::filesystem::path& backing,
                    const std::filesystem::path& dry, double speed);
  void writeSession(const Json& song);
  void pollLive();
  void countTakes(const std::string& id);
  std::optional<float> recordingLevel() const;  // the song's "takes", after a take came or went

  BundlePaths paths_;
  const DataFolder& data_;
  JobBoard& jobs_;
  UploadStore& uploads_;
  Studio& studio_;
  JobQueue queue_;
  mutable std::mutex mutex_;
  std::map<std::string, Json> songs_;  // song.json of every song, by id
  std::mutex engineMutex_;
  std::shared_ptr<EngineConnection> engine_;
  Json live_;  // the song engine's latest status while live practice runs
  std::string liveSong_;
  std::optional<float> liveLevel_;  // the guitar's recent peak while a take records
  std::atomic<bool> livePolling_{false};
  std::atomic<bool> stopping_{false};
  std::thread poller_;
  std::condition_variable pollWake_;
};

inline constexpr const char* kSongEngineStoppedMessage =
    "The song engine stopped unexpectedly. Try again; Ravo Tone starts it anew.";
inline constexpr const char* kUnknownSongMessage = "There is no such song.";

}  // namespace ravo::service
