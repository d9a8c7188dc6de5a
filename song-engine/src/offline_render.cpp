// "render": a prepared song played through the whole graph offline, as fast as the machine
// allows, and recorded as a take.
#include "failure.h"
#include "request_failures.h"
#include "song_host.h"

#include <algorithm>

namespace ravo::song {

using namespace platform;

namespace {
constexpr uint32_t kBlock = 512;
constexpr int kRetryLimit = 100;
}  // namespace

Json SongHost::render(const Json& request) {
  if (!engine || !kernel || !engine->isInManualRenderingMode()) throw Failure(kRendererUnavailableMessage);
  configure(request);
  engine->stop();
  engine->reset();  // clears every node's state, the plug-ins' tails included
  rv_start(kernel);
  // Nobody listens to the engine output offline; the "mix" capture comes before this level.
  rv_monitor(kernel, 0.0f);
  beginRecording();
  if (auto error = engine->start()) throw Failure(*error);

  const int64_t total = playedLength();
  PcmBuffer buffer(kStereo48k, kBlock);
  std::string error;
  int64_t rendered = 0;
  int retries = 0;  // over the whole render, never reset
  while (rendered < total) {
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(kBlock, total - rendered));
    switch (engine->renderOffline(frames, buffer, error)) {
      case ManualRenderingStatus::success:
        rendered += buffer.frameLength();
        drain();
        break;
      case ManualRenderingStatus::cannotDoInCurrentContext:
        if (retries >= kRetryLimit) throw Failure(kRenderFailedMessage);
        ++retries;
        break;
      default:
        if (!error.empty()) throw Failure(error);
        throw Failure(kRenderFailedMessage);
    }
  }
  // A write error fails the render here, before stop() could report only the take metadata.
  flushTake();
  stop();
  return state();
}

}  // namespace ravo::song
