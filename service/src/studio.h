#pragma once
// The studio: the tone host the guitarist connects, the readiness check, and the library of
// saved tones. Every tone-host request runs as a studio job on the studio's own queue.
#include "bundle_paths.h"
#include "data_folder.h"
#include "engine_connection.h"
#include "job_board.h"
#include "upload_store.h"

#include <mutex>
#include <optional>

namespace ravo::service {

class Studio {
public:
  Studio(BundlePaths paths, const DataFolder& data, JobBoard& jobs, UploadStore& uploads);
  ~Studio();

  Json state() const;
  Json readiness() const;
  Json checkReadiness();
  // The microphones and their readiness from "audio-probe --voice-status"; no microphone is
  // opened. An empty inventory when the probe gives no report.
  Json voiceStatus() const;
  Json connect();
  Json disconnect();
  Json command(const std::string& text);

  Json tones() const;
  Json saveTone(const std::string& name);
  Json restoreTone(const std::string& name);
  Json renameTone(const std::string& name, const std::string& newName);
  Json deleteTone(const std::string& name);
  // The snapshot file of a saved tone, for a song session (tone-N.plist).
  std::filesystem::path toneFile(const std::string& name) const;

  Json render(const std::optional<std::string>& tone, const std::optional<std::string>& upload);
  Json compare(const std::string& a, const std::string& b, const std::optional<std::string>& upload);
  // The WAV file of a render or of one side of a comparison.
  std::filesystem::path audioFile(const std::string& id) const;

  // What is kept across runs (the readiness report); the engines are stopped.
  Json sessionRecord() const;
  void restoreSession(const Json& record);
  void shutdown();

private:
  Json submit(const std::string& kind, std::function<Json()> work);
  std::shared_ptr<EngineConnection> engine() const;  // throws when disconnected
  Json remember(Json status);                         // keeps a tone-host status report
  Json toneList() const;                              // with mutex_ held
  std::vector<Json> loadTones() const;
  void storeTones(const std::vector<Json>& tones) const;
  Json inputFields(const std::optional<std::string>& upload) const;

  BundlePaths paths_;
  const DataFolder& data_;
  JobBoard& jobs_;
  UploadStore& uploads_;
  JobQueue queue_;
  mutable std::mutex mutex_;
  std::shared_ptr<EngineConnection> engine_;
  Json status_;  // the tone host's latest status report, null when disconnected
  Json readiness_{{"status", "unchecked"}, {"checks", 0}};
  mutable std::vector<Json> tones_;  // as tones.json holds them
};

inline constexpr const char* kStudioDisconnectedMessage = "Connect the studio first.";
inline constexpr const char* kToneHostStoppedMessage =
    "The tone host stopped unexpectedly. Connect the studio again.";

}  // namespace ravo::service
