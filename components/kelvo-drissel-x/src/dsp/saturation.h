#pragma once
// Smooth saturating curves, cheap enough to run on every sample.
#include <algorithm>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kelvo::dsp {

// Limits `x` to ±`bound` without a branch: a branch on the signal would be mispredicted all
// the time, and compilers turn a plain clamp followed by a curve into exactly such a branch.
inline float limit(float x, float bound) {
#if defined(__SSE__)
  return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(x), _mm_set_ss(-bound)), _mm_set_ss(bound)));
#else
  return std::min(std::max(x, -bound), bound);
#endif
}

// A rational stand-in for tanh: exact slope 1 at zero, reaches ±1 with zero slope at ±3.
inline float softClip(float x) {
  x = limit(x, 3.0f);
  const float x2 = x * x;
  return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// Tube-like: a biased curve clips one half-wave earlier than the other, which adds even
// harmonics; the bias is taken out again so silence stays silence.
inline float asymmetricClip(float x, float bias) { return softClip(x + bias) - softClip(bias); }

}  // namespace kelvo::dsp
