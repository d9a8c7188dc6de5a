/*
 * Pulls blocks from the renderer, scans them and hands them to the sink until the target frame
 * count is reached. The first failure ends the loop with its text. The sink is only appended to
 * here, so completing the output is left to the caller.
 */
#include "render_loop.h"

#include "conversion_failure.h"

#include <algorithm>
#include <cmath>

namespace ravo::trackprep {

namespace {
// The peak of a block, or nothing when a sample in it is NaN or infinite. Channel 0 is checked
// before channel 1.
std::optional<float> blockPeak(const platform::PcmBuffer& buffer, float peak) {
  for (uint32_t c = 0; c < 2; ++c) {
    // With one channel the index stays at 0, so that channel is scanned twice.
    const float* samples = buffer.channel(std::min(c, buffer.format().channels - 1));
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) {
      if (!std::isfinite(samples[i])) return std::nullopt;
      peak = std::max(peak, std::fabs(samples[i]));
    }
  }
  return peak;
}
}  // namespace

Outcome<RenderTotals> renderTrack(BlockRenderer& renderer, BlockSink& sink, int64_t targetFrames) {
  using Result = Outcome<RenderTotals>;
  platform::PcmBuffer buffer(platform::kStereo48k, kRenderBlockFrames);
  RenderTotals totals;
  int retries = 0;
  while (totals.frames < targetFrames) {
    // A target of 10000 frames is requested as 4096, 4096 and 1808.
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(kRenderBlockFrames, targetFrames - totals.frames));
    const RenderResult result = renderer.render(frames, buffer);
    // Checked before the status, which defaults to success.
    if (result.thrown) return Result::failure(*result.thrown);
    switch (result.status) {
      case RenderStatus::success: {
        // The scan precedes the append, so a block with a non-finite sample never reaches the
        // sink.
        const auto peak = blockPeak(buffer, totals.peak);
        if (!peak) return Result::failure(conversionFailure(kNonFiniteMessage));
        totals.peak = *peak;
        if (auto error = sink.append(buffer)) return Result::failure(*error);
        totals.frames += buffer.frameLength();
        break;
      }
      case RenderStatus::cannotRenderNow:
        // The 100th such answer is still tolerated; the 101st fails.
        if (retries >= kMaximumRenderRetries) return Result::failure(conversionFailure(kConversionFailedMessage));
        ++retries;
        break;
      case RenderStatus::insufficientData:
      case RenderStatus::error:
        return Result::failure(conversionFailure(kConversionFailedMessage));
    }
  }
  return totals;
}

}  // namespace ravo::trackprep
