#include "stretch_renderer.h"

#include <algorithm>
#include <array>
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

// R3 rebuilds a transient where it sits inside the analysis frame that first meets it, rather than
// at its stretched time, so a beat comes out early by an amount that grows as the speed falls
// (the analysis hop shrinks with the ratio, and the whole offset is kept unstretched). These are
// the median leads, in output frames, of clicks of several shapes at speeds 0.50, 0.55, … 1.00, as
// bench-track-prep-alignment measures them; the beats of clicks it was not tuned on fall within
// 10 frames of them. Rubber Band's offline mode places beats the same way, frame for frame.
constexpr std::array<double, 11> kTransientLeadFrames{268, 202, 172, 139, 95, 69, 50, 31, 13, 4, 0};
constexpr double kLeadTableFirstSpeed = 0.5;
constexpr double kLeadTableStep = 0.05;

// The lead at `speed`, between the measured speeds on a straight line.
uint32_t transientLeadFrames(double speed) {
  const double position = std::clamp((speed - kLeadTableFirstSpeed) / kLeadTableStep, 0.0, double(kTransientLeadFrames.size() - 1));
  const auto below = static_cast<size_t>(std::floor(position));
  const size_t above = std::min(below + 1, kTransientLeadFrames.size() - 1);
  const double fraction = position - double(below);
  return static_cast<uint32_t>(std::lround(kTransientLeadFrames[below] * (1 - fraction) + kTransientLeadFrames[above] * fraction));
}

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
  // Both are read only now that the ratio is set, as the library asks.
  padFrames_ = stretcher_.getPreferredStartPad();
  silentFrames_ = stretcher_.getStartDelay();
  leadFrames_ = transientLeadFrames(speed);
}

// The silence the stretcher wants before the track, handed over as its input is asked for.
void StretchRenderer::feedStartPad(uint32_t wanted) {
  const auto frames = static_cast<uint32_t>(std::min<size_t>(wanted, padFrames_));
  std::fill_n(left_.data(), frames, 0.0f);
  std::fill_n(right_.data(), frames, 0.0f);
  const float* const input[2] = {left_.data(), right_.data()};
  stretcher_.process(input, frames, false);
  padFrames_ -= frames;
}

RenderResult StretchRenderer::render(uint32_t frames, platform::PcmBuffer& into) {
  if (frames > into.frameCapacity() || frames > maximumFrames_) return {RenderStatus::error, std::nullopt};
  // The delay that puts beats at their stretched time comes first, as silence.
  const auto lead = static_cast<uint32_t>(std::min<size_t>(leadFrames_, frames));
  for (uint32_t c = 0; c < 2; ++c) std::fill_n(into.channel(c), lead, 0.0f);
  leadFrames_ -= lead;
  const uint32_t stretched = frames - lead;
  while (stretched > 0) {
    const int available = stretcher_.available();
    if (available < 0) return {RenderStatus::insufficientData, std::nullopt};  // it has finished
    if (size_t(available) >= stretched) break;
    const size_t required = stretcher_.getSamplesRequired();
    const auto wanted = static_cast<uint32_t>(required == 0 ? kMinimumFeedFrames : std::min<size_t>(required, maximumFrames_));
    if (padFrames_ > 0) {
      feedStartPad(wanted);
      continue;
    }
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
  float* const output[2] = {into.channel(0) + lead, into.channel(1) + lead};
  const size_t got = stretched > 0 ? stretcher_.retrieve(output, stretched) : 0;
  into.setFrameLength(static_cast<uint32_t>(lead + got));
  // What comes out during the start delay is the stretcher settling on the pad: the track proper
  // begins after it, so this stretch of output is silence.
  const auto silent = static_cast<uint32_t>(std::min<size_t>(silentFrames_, got));
  for (uint32_t c = 0; c < 2; ++c) std::fill_n(output[c], silent, 0.0f);
  silentFrames_ -= silent;
  return {lead + got == frames ? RenderStatus::success : RenderStatus::insufficientData, std::nullopt};
}

double StretchRenderer::latencySeconds() const { return double(stretcher_.getStartDelay()) / kOutputRate; }

}  // namespace ravo::trackprep
