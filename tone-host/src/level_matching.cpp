#include "level_matching.h"

#include "host_failure.h"

#include <algorithm>
#include <cmath>

namespace ravo::tone {

namespace {
// Keeps the peak limit finite for a render that has energy but (by rounding) no peak.
constexpr double kSmallestPeak = 1e-5;
}  // namespace

LevelMatch matchLevels(const AudioStats& a, const AudioStats& b) {
  if (!(a.rms > kSilenceThreshold && b.rms > kSilenceThreshold)) throw HostFailure(kSilentOutputMessage);
  const double target = std::min({a.rms, b.rms, kPeakCeiling * a.rms / std::max(a.peak, kSmallestPeak),
                                  kPeakCeiling * b.rms / std::max(b.peak, kSmallestPeak)});
  return LevelMatch{target, target / a.rms, target / b.rms};
}

std::vector<float> scaled(std::span<const float> samples, double gain) {
  std::vector<float> result(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) result[i] = static_cast<float>(static_cast<double>(samples[i]) * gain);
  return result;
}

double decibels(double gain) { return 20.0 * std::log10(gain); }

}  // namespace ravo::tone
