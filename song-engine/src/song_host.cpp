/*
 * Holds the session's life cycle: construction only stores references and the root folder, and the
 * graph and kernel come later from prepare(). stop() ends a run but keeps both, so the same song
 * can be started again. teardown() gives everything up, and runs before each new preparation and
 * on destruction.
 */
#include "song_host.h"

namespace ravo::song {

SongHost::SongHost(std::string rootFolder, RunLoop& loop, platform::AudioBackend& backend,
                   platform::ComponentRegistry& registry)
    : loop_(loop), backend_(backend), registry_(registry), root(std::move(rootFolder)) {}

SongHost::~SongHost() { teardown(); }

// Without a kernel the counters fall back to fixed values, with position -1 and elapsed 0, so a
// status can be given before any song is prepared.
Json SongHost::state() const {
  return Json{
      {"prepared", prepared},
      {"running", kernel != nullptr && rv_running(kernel) != 0},
      {"hardware_audio_started", hardware},
      {"recording", takeID.has_value()},
      {"position_frame", kernel ? rv_position(kernel) : -1},
      {"elapsed_frame", kernel ? rv_elapsed(kernel) : 0},
      {"sample_rate", kSampleRate},
      {"message", message},
      {"take", lastTake ? *lastTake : Json(nullptr)},
      {"routing", routing},
      {"output_peak_limited_frames", kernel ? rv_clips(kernel) : 0},
      {"recording_overflow", kernel != nullptr && rv_overflows(kernel) != 0},
  };
}

// The timer goes first so that no watchdog tick follows. finishRecording() comes last because it
// can throw, and by then the run is already stopped.
void SongHost::stop() {
  if (timer) loop_.invalidateTimer(*timer);
  timer.reset();
  if (engine) engine->stop();
  if (kernel) rv_stop(kernel);
  hardware = false;
  message = kStoppedMessage;
  finishRecording();
}

void SongHost::teardown() {
  if (timer) loop_.invalidateTimer(*timer);
  timer.reset();
  // Has to happen while the engine still exists, since the engine holds the registration.
  if (engine && configurationObserver) engine->removeConfigurationChangeObserver(*configurationObserver);
  configurationObserver.reset();
  if (engine) engine->stop();
  if (kernel) rv_stop(kernel);
  files.clear();  // closes the take files without writing take.json
  recordBuffer.reset();
  takeID.reset();
  lastTake.reset();
  if (engine) {
    // Every connection is cut before the first node is detached. Nodes the engine does not hold
    // are skipped, because buildGraph() fills the list before it attaches them.
    for (const auto& node : nodes) {
      if (!engine->isAttached(*node)) continue;
      engine->disconnectNodeInput(*node);
      engine->disconnectNodeOutput(*node);
    }
    for (const auto& node : nodes) {
      if (engine->isAttached(*node)) engine->detach(node);
    }
  }
  tones.clear();
  stages.clear();
  nodes.clear();
  guitarMix.reset();
  backing.reset();
  drySource.reset();
  engine.reset();
  // Only once the engine is stopped and every node detached is the kernel freed: no render
  // thread can still be inside it.
  if (kernel) rv_destroy(kernel);
  // The null pointer makes a second teardown harmless.
  kernel = nullptr;
  prepared = false;
  hardware = false;
  routing = Json::object();
}

}  // namespace ravo::song
