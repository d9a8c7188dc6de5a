/*
 * Turns cutoff, resonance and gain settings into coefficients, and runs samples through them one
 * at a time. Coefficients and running state are separate types, so the costly trigonometry is
 * needed only when a setting changes, and one set of coefficients can drive the states of several
 * channels. Each channel needs its own state, because every processed sample updates it.
 */
#pragma once
// Small recursive filters: one-pole low-pass, biquads after the well-known cookbook formulas,
// and a state-variable filter whose cutoff may move every control block.
#include "constants.h"

#include <algorithm>
#include <cmath>

namespace kelvo::dsp {

// Coefficient of a one-pole low-pass with the given cutoff.
inline float onePoleCoefficient(float cutoffHz) { return 1.0f - std::exp(-2.0f * kPi * cutoffHz / kSampleRate); }

struct OnePole {
  float state = 0.0f;
  // Returns the new state as the output. highPass() goes through here too, so calling both for one
  // sample would advance the filter twice.
  float lowPass(float x, float coefficient) { return state += coefficient * (x - state); }
  float highPass(float x, float coefficient) { return x - lowPass(x, coefficient); }
};

struct BiquadCoefficients {
  // The defaults pass the signal through unchanged.
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

  static BiquadCoefficients lowPass(float hz, float q);
  static BiquadCoefficients highPass(float hz, float q);
  static BiquadCoefficients peak(float hz, float q, float gainDb);
  static BiquadCoefficients lowShelf(float hz, float gainDb);
  static BiquadCoefficients highShelf(float hz, float gainDb);
};

// Transposed direct form II: two state values per channel.
struct BiquadState {
  float z1 = 0.0f, z2 = 0.0f;
  float process(const BiquadCoefficients& c, float x) {
    // The output needs the old z1, and the new z1 needs the old z2, so these three lines must keep
    // their order.
    const float y = c.b0 * x + z1;
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return y;
  }
};

namespace detail {
struct Angle {
  float cosine, alpha;
};
inline Angle angle(float hz, float q) {
  // The clamp keeps the cutoff between 10 Hz and 21,600 Hz, below half the sample rate. Since q is
  // a divisor, it must not be zero.
  const float w = 2.0f * kPi * std::clamp(hz, 10.0f, 0.45f * kSampleRate) / kSampleRate;
  return {std::cos(w), std::sin(w) / (2.0f * q)};
}
// Divides by a0 so that process() needs no division. The result follows the field order b0, b1,
// b2, a1, a2.
inline BiquadCoefficients normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}
}  // namespace detail

inline BiquadCoefficients BiquadCoefficients::lowPass(float hz, float q) {
  const auto [c, alpha] = detail::angle(hz, q);
  return detail::normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

inline BiquadCoefficients BiquadCoefficients::highPass(float hz, float q) {
  const auto [c, alpha] = detail::angle(hz, q);
  return detail::normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

inline BiquadCoefficients BiquadCoefficients::peak(float hz, float q, float gainDb) {
  const auto [c, alpha] = detail::angle(hz, q);
  // Dividing by 40 gives the square root of the amplitude gain, because the centre gain works out
  // as a * a. For +12 dB, a is about 2 and the centre gain about 4; at 0 dB the filter is neutral.
  const float a = std::pow(10.0f, gainDb / 40.0f);
  return detail::normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

// Shelves with a slope of one (q = 1/sqrt(2)).
inline BiquadCoefficients BiquadCoefficients::lowShelf(float hz, float gainDb) {
  const auto [c, alpha] = detail::angle(hz, 0.7071f);
  const float a = std::pow(10.0f, gainDb / 40.0f);
  const float s = 2.0f * std::sqrt(a) * alpha;
  return detail::normalised(a * ((a + 1) - (a - 1) * c + s), 2 * a * ((a - 1) - (a + 1) * c),
                            a * ((a + 1) - (a - 1) * c - s), (a + 1) + (a - 1) * c + s, -2 * ((a - 1) + (a + 1) * c),
                            (a + 1) + (a - 1) * c - s);
}

inline BiquadCoefficients BiquadCoefficients::highShelf(float hz, float gainDb) {
  const auto [c, alpha] = detail::angle(hz, 0.7071f);
  const float a = std::pow(10.0f, gainDb / 40.0f);
  const float s = 2.0f * std::sqrt(a) * alpha;
  return detail::normalised(a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c),
                            a * ((a + 1) + (a - 1) * c - s), (a + 1) - (a - 1) * c + s, 2 * ((a - 1) - (a + 1) * c),
                            (a + 1) - (a - 1) * c - s);
}

// Trapezoidal state-variable filter: stays stable while its cutoff moves.
struct SvfCoefficients {
  float g = 0.0f, k = 1.0f, a1 = 1.0f;
  static SvfCoefficients of(float hz, float q) {
    SvfCoefficients c;
    // The tangent grows without limit towards half the sample rate; the upper clamp holds g to
    // about 6.3.
    c.g = std::tan(kPi * std::clamp(hz, 20.0f, 0.45f * kSampleRate) / kSampleRate);
    c.k = 1.0f / q;
    c.a1 = 1.0f / (1.0f + c.g * (c.g + c.k));
    return c;
  }
};

struct SvfState {
  float ic1 = 0.0f, ic2 = 0.0f;
  struct Outputs {
    float low, band;
  };
  Outputs process(const SvfCoefficients& c, float x) {
    // Solves the feedback loop for the current sample directly, without a one-sample delay. v1 is
    // the band output and v2 the low output; both are needed before the two memories are updated.
    const float v1 = c.a1 * (ic1 + c.g * (x - ic2));
    const float v2 = ic2 + c.g * v1;
    ic1 = 2.0f * v1 - ic1;
    ic2 = 2.0f * v2 - ic2;
    return {v2, v1};
  }
};

}  // namespace kelvo::dsp
