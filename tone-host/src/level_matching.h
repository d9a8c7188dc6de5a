#pragma once
#include "audio_stats.h"

#include <span>
#include <vector>

namespace ravo::tone {

inline constexpr const char* kSilentOutputMessage = "Cannot level-match silent output.";
// Renders at or below this RMS cannot be matched.
inline constexpr double kSilenceThreshold = 1e-5;
// No level-matched render peaks above this (about -1 dB full scale).
inline constexpr double kPeakCeiling = 0.89;

// Attenuation-only gains that give two renders the same whole-clip RMS without either peaking
// above the ceiling. Both gains are at most 1.
struct LevelMatch {
  double target = 0;
  double gainA = 1;
  double gainB = 1;
};

// Fails with kSilentOutputMessage unless both renders are louder than the silence threshold.
LevelMatch matchLevels(const AudioStats& a, const AudioStats& b);

// Every sample times `gain`, computed in 64 bits and stored as 32-bit floats.
std::vector<float> scaled(std::span<const float> samples, double gain);

// 20 · log10(gain).
double decibels(double gain);

}  // namespace ravo::tone
