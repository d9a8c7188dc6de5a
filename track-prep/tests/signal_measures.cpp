/*
 * Measures a tone, a train of onsets or a level directly from the samples. Both rates divide the
 * intervals between first and last event by their span, so fewer than two events give 0.
 */
#include "signal_measures.h"

#include <algorithm>
#include <cmath>

namespace ravo::trackprep::testing {

double toneFrequency(const std::vector<float>& samples, size_t begin, size_t end, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // Straight-line interpolation between the two samples: -0.25 followed by 0.75 crosses a
      // quarter of the way, at i - 1 + 0.25.
      const double at = double(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * rate / (last - first);
}

double onsetRate(const std::vector<float>& samples, size_t begin, size_t end, double rate, size_t quietFrames) {
  float peak = 0;
  for (size_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(samples[i]));
  const float threshold = peak / 2;
  std::vector<size_t> onsets;
  // Starting as quiet lets a burst at `begin` itself count as an onset.
  size_t quiet = quietFrames;
  for (size_t i = begin; i < end; ++i) {
    if (std::fabs(samples[i]) >= threshold) {
      if (quiet >= quietFrames) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  if (onsets.size() < 2) return 0;
  return double(onsets.size() - 1) * rate / double(onsets.back() - onsets.front());
}

double rms(const std::vector<float>& samples, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
  return end > begin ? std::sqrt(sum / double(end - begin)) : 0;
}

}  // namespace ravo::trackprep::testing
