#pragma once
// The tone host's one object: it owns the loaded amp plug-in and its offline graph, describes
// the plug-in's parameters, and carries out every request but "shutdown". All of it belongs to
// the main thread.
#include "audio_stats.h"

#include "snapshot/tone_snapshot.h"

#include "ravo/json_line.h"
#include "ravo/platform/audio_engine.h"
#include "ravo/platform/audio_unit.h"
#include "ravo/run_loop.h"
#include "ravo/task.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::tone {

inline constexpr const char* kHostBusyMessage = "Native host is busy.";
inline constexpr const char* kValidatedVersionMessage =
    "This adapter is validated for Kelvo Drissel X 1.1.0. A different version needs compatibility testing.";
inline constexpr const char* kMissingParameterPrefix = "Required plug-in parameter is unavailable: ";

// A parameter counts as read back when it differs from the expected value by less than this.
inline constexpr float kReadbackTolerance = 1e-5f;
inline constexpr auto kPollInterval = std::chrono::milliseconds(10);
inline constexpr auto kFirstWait = std::chrono::milliseconds(120);
inline constexpr auto kDefaultWait = std::chrono::milliseconds(800);
// The offline graph renders in blocks of at most this many frames.
inline constexpr uint32_t kRenderBlockFrames = 512;

// Decimal address text → value: what snapshots store and readbacks compare.
using ParameterValues = std::map<std::string, float>;

// A render's interleaved stereo samples and their level.
struct RenderedAudio {
  std::vector<float> samples;
  AudioStats stats;
};

class ToneHost {
public:
  // Checks the plug-in's version, creates the session folders (0700), finds the role
  // parameters and builds the offline graph. Raises a HostFailure.
  ToneHost(std::shared_ptr<platform::AudioUnit> plugIn, std::string root, RunLoop& loop);
  ~ToneHost();
  ToneHost(const ToneHost&) = delete;
  ToneHost& operator=(const ToneHost&) = delete;

  // ---- control model (tone_host.cpp, status_report.cpp)
  platform::AudioUnit& au() const;
  // Every published parameter in the plug-in's order; empty when it publishes no tree.
  const std::vector<platform::Parameter*>& parameters() const;
  // The first parameter with exactly this display name, or a HostFailure naming it.
  platform::Parameter& parameter(std::string_view name) const;
  ParameterValues parameterValues() const;
  static bool editable(const platform::Parameter& parameter);
  Json exposedControls() const;
  // The ten-key status report; fails when a role parameter or "Amp Type" is missing.
  Json status() const;
  // Stops and dismantles the graph and releases the plug-in; nothing touches it afterwards.
  void shutdown();

  // ---- requests (request_handling.cpp)
  Task<Json> handle(Json request);

  // ---- snapshots (snapshot_store.cpp)
  ToneSnapshot capture() const;
  // True once every expected value reads back, polling every 10 ms until `timeout` has passed.
  Task<bool> waitFor(ParameterValues expected, RunLoop::Clock::duration timeout = kDefaultWait);
  // Writes the full state, reconciles what did not come back, and verifies.
  Task<void> restore(ToneSnapshot snapshot);
  std::filesystem::path stateURL(const Json* key) const;
  void save(const Json* key) const;
  ToneSnapshot load(const Json* key) const;

  // ---- parameter edits (parameter_edits.cpp)
  Task<void> adjustParameter(Json request);
  Task<void> apply(Json request);

  // ---- offline audio (offline_render.cpp, tone_compare.cpp)
  RenderedAudio render(std::shared_ptr<const platform::PcmBuffer> input);
  Json renderToFile(const Json& request);
  Task<Json> compare(Json request);

  std::shared_ptr<platform::AudioUnitNode> unit;
  std::unique_ptr<platform::AudioEngine> engine;
  std::shared_ptr<platform::PlayerNode> player;
  bool busy = false;
  int64_t lastRestoreReconciled = 0;
  const std::string root;
  const platform::AudioFormat format = platform::kStereo48k;
  // Role → display name of the parameter it controls.
  const std::map<std::string, std::string> roleNames;
  // The further parameters a scene may set by display name.
  const std::set<std::string> allowedExtra;

private:
  Task<Json> dispatch(std::string action, Json request);
  std::string audioFolder() const;
  bool readsBack(const ParameterValues& expected) const;
  void reconcile(const ParameterValues& saved);
  std::string restoreMismatches(const ParameterValues& saved) const;
  void stopGraph();

  RunLoop& loop_;
};

}  // namespace ravo::tone
