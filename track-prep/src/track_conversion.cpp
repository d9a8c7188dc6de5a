/*
 * Audio is pulled through a chain: the render loop asks the renderer for blocks, which draws 48
 * kHz stereo from the feed, which reads the source. The feed refers to the source and the renderer
 * to the feed, so they are built in that order and destroyed in reverse. A failure at any stage
 * returns its text before the output is committed.
 */
#include "track_conversion.h"

#include "conversion_failure.h"
#include "output_file.h"
#include "render_loop.h"
#include "source_file.h"
#include "stereo_feed.h"
#include "stretch_renderer.h"

#include <cmath>

namespace ravo::trackprep {

namespace {
bool withinLimits(const SourceFile& source, double speed) {
  const double duration = source.durationSeconds();
  // The feed reads anything but mono as interleaved pairs, so more channels would be scrambled. At
  // speed 0.5 a 300 s source just passes: 300 / 0.5 = 600.
  return (source.channels() == 1 || source.channels() == 2) && duration >= kShortestSourceSeconds &&
         duration / speed <= kLongestResultSeconds;
}
}  // namespace

Outcome<ConversionResult> convertTrack(const Arguments& arguments) {
  using Result = Outcome<ConversionResult>;
  auto source = SourceFile::open(arguments.input);
  if (!source) return Result::failure(source.error());
  if (!withinLimits(*source.value(), arguments.speed)) return Result::failure(conversionFailure(kSourceLimitsMessage));

  StereoFeed feed(*source.value(), kRenderBlockFrames);
  // Without its converter the feed would pass source-rate frames on as 48 kHz.
  if (feed.setupError()) return Result::failure(*feed.setupError());
  // The stretcher's start delay stays in the track and the length is not extended by it: the
  // caller aligns the slowed track with the reported latency.
  const double duration = source.value()->durationSeconds();
  // 60 s at speed 0.75 gives 60 × 48000 / 0.75 = 3,840,000 frames.
  const auto target = static_cast<int64_t>(std::llround(duration * kOutputRate / arguments.speed));
  StretchRenderer renderer(feed, arguments.speed, kRenderBlockFrames, target);

  auto output = OutputFile::create(arguments.output, kRenderBlockFrames);
  if (!output) return Result::failure(output.error());
  auto totals = renderTrack(renderer, *output.value(), target);
  if (!totals) return Result::failure(totals.error());
  if (auto error = output.value()->commit()) return Result::failure(*error);

  return ConversionResult{renderer.latencySeconds(), totals.value().frames, duration, totals.value().peak,
                          arguments.speed};
}

}  // namespace ravo::trackprep
