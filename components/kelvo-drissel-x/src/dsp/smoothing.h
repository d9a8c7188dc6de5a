#pragma once
// Glides for parameter changes, so that no control change is heard as a step (zipper noise).
// `Smoothed` follows its target once per control block; `Ramp` spreads one block's change
// evenly over its samples.
#include "constants.h"

#include <cmath>

namespace kelvo::dsp {

// The fraction of the remaining distance a one-pole glide covers per control block.
inline float glideCoefficient(float timeSeconds) {
  return 1.0f - std::exp(-static_cast<float>(kControlBlock) / (timeSeconds * kSampleRate));
}

class Smoothed {
public:
  void snap(float target) { current_ = target; }
  // Moves toward `target`; lands on it exactly once close, so settled values stop changing and
  // whatever depends on them need not be recomputed.
  float follow(float target, float coefficient) {
    const float next = current_ + (target - current_) * coefficient;
    current_ = std::fabs(target - next) <= 1e-5f * (1.0f + std::fabs(target)) ? target : next;
    return current_;
  }
  float value() const { return current_; }

private:
  float current_ = 0.0f;
};

// A value that moves linearly from `from` to `to` across one block.
struct Ramp {
  float from = 0.0f;
  float to = 0.0f;

  void snap(float value) { from = to = value; }
  void next(float value) {
    from = to;
    to = value;
  }
  bool settled() const { return from == to; }
  float step(uint32_t frames) const { return (to - from) / static_cast<float>(frames); }
};

// A ramp that glides a smoothed value toward its target, one block at a time.
class GlidingRamp {
public:
  void snap(float target) {
    smoothed_.snap(target);
    ramp_.snap(target);
  }
  void follow(float target, float coefficient) { ramp_.next(smoothed_.follow(target, coefficient)); }
  const Ramp& ramp() const { return ramp_; }
  float value() const { return ramp_.to; }

private:
  Smoothed smoothed_;
  Ramp ramp_;
};

inline float decibelsToGain(float decibels) { return std::pow(10.0f, decibels * 0.05f); }

}  // namespace kelvo::dsp
