#pragma once
// Everything the song engine knows about the current session. All of it belongs to the main
// thread; the audio threads see only the kernel record.
#include "rv_kernel.h"

#include "audio_files.h"

#include "ravo/json_line.h"
#include "ravo/platform/audio_engine.h"
#include "ravo/platform/audio_unit.h"
#include "ravo/platform/component_registry.h"
#include "ravo/platform/live_device.h"
#include "ravo/run_loop.h"
#include "ravo/task.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo::song {

inline constexpr const char* kReadyMessage = "Song engine ready. Hardware audio is off.";
inline constexpr const char* kPreparedMessage = "Song prepared. Hardware audio remains off.";
inline constexpr const char* kStoppedMessage = "Playback stopped. Hardware audio is off.";
inline constexpr int64_t kSampleRate = 48000;

class SongHost {
public:
  using Clock = RunLoop::Clock;

  // `backend` lists the devices and makes live streams; `registry` supplies the plug-ins and the
  // clock stage. Both outlive the host.
  SongHost(std::string root, RunLoop& loop, platform::AudioBackend& backend,
           platform::ComponentRegistry& registry = platform::ComponentRegistry::shared());
  ~SongHost();
  SongHost(const SongHost&) = delete;
  SongHost& operator=(const SongHost&) = delete;

  // The status report; never fails.
  Json state() const;
  // Stops playback and finishes a take in progress; raises the take-writing error, if any, last.
  void stop();
  // Releases the graph, the kernel and all take state; never fails.
  void teardown();
  // Answers one request (every action but "shutdown", which the channel handles itself).
  Task<Json> handle(Json request);
  // The clock the watchdog measures stalls with; tests replace it to make time pass at will.
  void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  // One watchdog tick of a live run (its timer calls it every 20 ms): notes progress, ends a
  // stalled or failed run, moves recorded audio to the take files, ends the song at its length.
  void watchdogTick();

private:
  Task<Json> dispatch(std::string action, Json request);
  Json monitor(const Json& request);
  Json tone(const Json& request);

  // Song preparation (song_preparation.cpp).
  Task<void> prepare(Json request);
  Task<std::shared_ptr<platform::AudioUnit>> stage(int32_t role);
  Task<std::shared_ptr<platform::AudioUnit>> instantiate(platform::ComponentDescription description);
  Task<void> restore(std::shared_ptr<platform::AudioUnit> unit, std::string path);
  void buildGraph(const std::vector<std::shared_ptr<platform::AudioUnit>>& stageUnits);

  // Playback configuration (playback_configuration.cpp).
  void configure(const Json& request);
  int64_t playedLength() const;

  // Takes (take_recording.cpp).
  void beginRecording();
  void drain();
  // Drains, then writes out what every stream has gathered; raises the first write error.
  void flushTake();
  // `written` and `firstFrames` as the files hold them: frames still gathered, or lost to a
  // write error, were never written.
  void countStoredFrames();
  void finishRecording();
  Json takeRecord(const std::string& id) const;

  // Offline render (offline_render.cpp).
  Json render(const Json& request);

  // Hardware start, watchdog and configuration changes (hardware_start.cpp).
  void startHardware(const Json& request);
  static double hardwareRate(const platform::DeviceUnit& unit, platform::AudioScope scope, uint32_t element);
  std::shared_ptr<platform::AudioNode> nodeOfStage(const std::shared_ptr<platform::AudioUnit>& stage) const;
  void configurationChanged();
  // Ends a live run with `text` in captureError and the message, the take marked incomplete.
  void failRun(const std::string& text);

  RunLoop& loop_;
  platform::AudioBackend& backend_;
  platform::ComponentRegistry& registry_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  // The watchdog and the observer hold this weakly, so a dropped host ends them.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

  std::string root;
  std::unique_ptr<platform::AudioEngine> engine;
  rv_kernel* kernel = nullptr;
  std::vector<std::shared_ptr<platform::AudioNode>> nodes;
  std::vector<std::shared_ptr<platform::AudioUnit>> tones;
  std::vector<std::shared_ptr<platform::AudioUnit>> stages;
  std::shared_ptr<platform::MixerNode> guitarMix;
  std::shared_ptr<platform::SourceNode> backing;
  std::shared_ptr<platform::SourceNode> drySource;
  std::optional<std::string> folder;
  Json plan = Json::object();
  bool prepared = false;
  bool hardware = false;
  std::optional<RunLoop::TimerId> timer;
  std::optional<uint64_t> configurationObserver;
  Clock::time_point lastProgress{};
  int64_t lastElapsed = 0;
  std::vector<WavWriter> files;
  std::optional<TransferBuffer> recordBuffer;
  std::array<std::optional<int64_t>, 4> firstFrames{};
  std::array<int64_t, 4> written{};
  std::optional<std::string> takeID;
  std::optional<Json> lastTake;
  std::optional<std::string> captureError;
  std::vector<Json> events;
  bool busy = false;
  int64_t startFrame = 0;
  int64_t endFrame = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  int64_t repeats = 1;
  int64_t countIn = 0;
  int64_t sampleFrames = 0;
  Json routing = Json::object();
  std::string message = kReadyMessage;
};

}  // namespace ravo::song
