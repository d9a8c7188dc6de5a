#include "stretch_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ravo::trackprep {

namespace {
using RubberBand::RubberBandStretcher;

constexpr RubberBandStretcher::Options kStretchOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner;
// The pitch stays where it is (0 cents).
constexpr double kPitchScale = 1.0;
// When the stretcher asks for nothing yet holds too little output, it is fed this many frames:
// a small step, so the queue of output it builds up stays short.
constexpr uint32_t kMinimumFeedFrames = 256;

bool allFinite(const float* samples, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    if (!std::isfinite(samples[i])) return false;
  }
  return true;
}
}  // namespace

StretchRenderer::StretchRenderer(StereoFeed& feed, double speed, uint32_t maximumFrames)
    // Rubber Band's ratio is stretched duration over original duration: the inverse of the speed.
    : feed_(feed),
      stretcher_(static_cast<size_t>(kOutputRate), 2, kStretchOptions, 1.0 / speed, kPitchScale),
      maximumFrames_(maximumFrames),
      left_(maximumFrames),
      right_(maximumFrames) {
  stretcher_.setMaxProcessSize(maximumFrames);
}

RenderResult StretchRenderer::render(uint32_t frames, platform::PcmBuffer& into) {
  if (frames > into.frameCapacity() || frames > maximumFrames_) return {RenderStatus::error, std::nullopt};
  while (true) {
    const int available = stretcher_.available();
    if (available < 0) return {RenderStatus::insufficientData, std::nullopt};  // it has finished
    if (size_t(available) >= frames) break;
    const size_t required = stretcher_.getSamplesRequired();
    const auto wanted = static_cast<uint32_t>(required == 0 ? kMinimumFeedFrames : std::min<size_t>(required, maximumFrames_));
    if (auto error = feed_.produce(wanted, left_.data(), right_.data())) return {RenderStatus::error, error};
    if (!allFinite(left_.data(), wanted) || !allFinite(right_.data(), wanted)) {
      // Rubber Band turns a non-finite input into non-finite output anyway, and prints a warning
      // for every analysis frame it meets on standard error, which belongs to the failure line
      // alone. The block the NaN would have reached is handed on as it would come out.
      for (uint32_t c = 0; c < 2; ++c) std::fill_n(into.channel(c), frames, std::numeric_limits<float>::quiet_NaN());
      into.setFrameLength(frames);
      return {};
    }
    const float* const input[2] = {left_.data(), right_.data()};
    stretcher_.process(input, wanted, false);
  }
  float* const output[2] = {into.channel(0), into.channel(1)};
  const size_t got = stretcher_.retrieve(output, frames);
  into.setFrameLength(static_cast<uint32_t>(got));
  return {got == frames ? RenderStatus::success : RenderStatus::insufficientData, std::nullopt};
}

double StretchRenderer::latencySeconds() const { return double(stretcher_.getStartDelay()) / kOutputRate; }

}  // namespace ravo::trackprep
