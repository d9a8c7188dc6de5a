#pragma once
// A peak follower with separate attack and release times, for the gate, compressor and the
// envelope filter.
#include "constants.h"

#include <cmath>

namespace kelvo::dsp {

struct EnvelopeTimes {
  float attack, release;
  static EnvelopeTimes of(float attackSeconds, float releaseSeconds) {
    return {1.0f - std::exp(-1.0f / (attackSeconds * kSampleRate)), 1.0f - std::exp(-1.0f / (releaseSeconds * kSampleRate))};
  }
};

struct EnvelopeFollower {
  float level = 0.0f;
  float process(float x, const EnvelopeTimes& times) {
    const float rectified = std::fabs(x);
    level += (rectified > level ? times.attack : times.release) * (rectified - level);
    return level;
  }
};

}  // namespace kelvo::dsp
