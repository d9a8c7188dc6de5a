#include "stretch_renderer.h"

#include "beat_offset.h"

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
// (the analysis hop shrinks with the ratio, and the whole offset is kept unstretched). How early
// depends on the material too, so the lead is measured on each track's opening; for a track
// without clear beats there, these are the median leads, in output frames, of clean clicks at
// speeds 0.50, 0.55, … 1.00 as bench-track-prep-alignment measures them. Rubber Band's offline
// mode places beats the same way, frame for frame.
constexpr std::array<double, 11> kTransientLeadFrames{268, 202, 172, 139, 95, 69, 50, 31, 13, 4, 0};
constexpr double kLeadTableFirstSpeed = 0.5;
constexpr double kLeadTableStep = 0.05;
// Beats are measured on this much of the opening output (20 s), held back until they are.
constexpr int64_t kOpeningFrames = 960'000;
// A measured lead is at most the 20 ms within which an output beat is paired with its source.
constexpr double kLongestLeadFrames = 960;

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

StretchRenderer::StretchRenderer(StereoFeed& feed, double speed, uint32_t maximumFrames, int64_t targetFrames)
    // Rubber Band's ratio is stretched duration over original duration: the inverse of the speed.
    : feed_(feed),
      stretcher_(static_cast<size_t>(kOutputRate), 2, kStretchOptions, 1.0 / speed, kPitchScale),
      speed_(speed),
      maximumFrames_(maximumFrames),
      openingFrames_(static_cast<size_t>(std::clamp<int64_t>(targetFrames, 0, kOpeningFrames))),
      left_(maximumFrames),
      right_(maximumFrames) {
  stretcher_.setMaxProcessSize(maximumFrames);
  // Both are read only now that the ratio is set, as the library asks.
  padFrames_ = stretcher_.getPreferredStartPad();
  silentFrames_ = stretcher_.getStartDelay();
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

StretchRenderer::Pulled StretchRenderer::pull(uint32_t frames, float* left, float* right, std::vector<float>* fedMono) {
  while (true) {
    const int available = stretcher_.available();
    if (available < 0) return {RenderStatus::insufficientData, 0, std::nullopt};  // it has finished
    if (size_t(available) >= frames) break;
    const size_t required = stretcher_.getSamplesRequired();
    const auto wanted = static_cast<uint32_t>(required == 0 ? kMinimumFeedFrames : std::min<size_t>(required, maximumFrames_));
    if (padFrames_ > 0) {
      feedStartPad(wanted);
      continue;
    }
    if (auto error = feed_.produce(wanted, left_.data(), right_.data())) return {RenderStatus::error, 0, error};
    if (!allFinite(left_.data(), wanted) || !allFinite(right_.data(), wanted)) return {RenderStatus::error, 0, std::nullopt, true};
    if (fedMono) {
      for (uint32_t i = 0; i < wanted; ++i) fedMono->push_back(0.5f * (left_[i] + right_[i]));
    }
    const float* const input[2] = {left_.data(), right_.data()};
    stretcher_.process(input, wanted, false);
  }
  float* const output[2] = {left, right};
  const size_t got = stretcher_.retrieve(output, frames);
  // What comes out during the start delay is the stretcher settling on the pad: the track proper
  // begins after it, so this stretch of output is silence.
  const size_t silent = std::min(silentFrames_, got);
  std::fill_n(left, silent, 0.0f);
  std::fill_n(right, silent, 0.0f);
  silentFrames_ -= silent;
  return {got == frames ? RenderStatus::success : RenderStatus::insufficientData, got, std::nullopt};
}

std::optional<RenderResult> StretchRenderer::renderOpening() {
  // Room for the longest lead up front, so shifting the opening never reallocates it.
  openingLeft_.reserve(openingFrames_ + size_t(kLongestLeadFrames));
  openingRight_.reserve(openingFrames_ + size_t(kLongestLeadFrames));
  openingLeft_.resize(openingFrames_);
  openingRight_.resize(openingFrames_);
  std::vector<float> fedMono;
  fedMono.reserve(openingFrames_);
  size_t done = 0;
  while (done < openingFrames_) {
    const auto frames = static_cast<uint32_t>(std::min<size_t>(maximumFrames_, openingFrames_ - done));
    const Pulled pulled = pull(frames, openingLeft_.data() + done, openingRight_.data() + done, &fedMono);
    if (pulled.nonFinite) return std::nullopt;
    if (pulled.status != RenderStatus::success) return RenderResult{pulled.status, pulled.thrown};
    done += pulled.frames;
  }
  // Where the opening's beats fell decides where they all go; a track with too few clear beats
  // there (a pad, a fade-in) is given the lead measured on clicks.
  std::vector<float> outputMono(openingFrames_);
  for (size_t i = 0; i < openingFrames_; ++i) outputMono[i] = 0.5f * (openingLeft_[i] + openingRight_[i]);
  const double startDelay = double(stretcher_.getStartDelay());
  const auto offset = measuredBeatOffset(fedMono, outputMono, speed_, startDelay);
  const double lead = offset ? -*offset : double(transientLeadFrames(speed_));
  // Beats that came out late are moved earlier into the start delay's silence, never past it.
  const auto shift = static_cast<std::ptrdiff_t>(std::llround(std::clamp(lead, -startDelay, kLongestLeadFrames)));
  for (auto* channel : {&openingLeft_, &openingRight_}) {
    if (shift > 0) channel->insert(channel->begin(), size_t(shift), 0.0f);
    if (shift < 0) channel->erase(channel->begin(), channel->begin() - shift);
  }
  return RenderResult{};
}

RenderResult StretchRenderer::render(uint32_t frames, platform::PcmBuffer& into) {
  if (frames > into.frameCapacity() || frames > maximumFrames_) return {RenderStatus::error, std::nullopt};
  if (!openingRendered_) {
    openingRendered_ = true;
    auto opened = renderOpening();
    if (!opened) return nonFiniteBlock(frames, into);
    if (opened->status != RenderStatus::success) return *opened;
  }
  // The opening, held back while its beats were measured, comes first.
  const auto held = static_cast<uint32_t>(std::min<size_t>(openingLeft_.size() - openingServed_, frames));
  std::copy_n(openingLeft_.data() + openingServed_, held, into.channel(0));
  std::copy_n(openingRight_.data() + openingServed_, held, into.channel(1));
  openingServed_ += held;
  if (openingServed_ == openingLeft_.size() && !openingLeft_.empty()) {
    openingLeft_ = {};
    openingRight_ = {};
    openingServed_ = 0;
  }
  Pulled pulled{RenderStatus::success, 0, std::nullopt};
  if (held < frames) pulled = pull(frames - held, into.channel(0) + held, into.channel(1) + held, nullptr);
  if (pulled.nonFinite) return nonFiniteBlock(frames, into);
  into.setFrameLength(static_cast<uint32_t>(held + pulled.frames));
  return {pulled.status, pulled.thrown};
}

// Rubber Band turns a non-finite input into non-finite output anyway, and prints a warning for
// every analysis frame it meets on standard error, which belongs to the failure line alone. The
// block the NaN would have reached is handed on as it would come out.
RenderResult StretchRenderer::nonFiniteBlock(uint32_t frames, platform::PcmBuffer& into) {
  for (uint32_t c = 0; c < 2; ++c) std::fill_n(into.channel(c), frames, std::numeric_limits<float>::quiet_NaN());
  into.setFrameLength(frames);
  return {};
}

double StretchRenderer::latencySeconds() const { return double(stretcher_.getStartDelay()) / kOutputRate; }

}  // namespace ravo::trackprep
