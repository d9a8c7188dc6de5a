#include "signal_measures.h"

#include <algorithm>
#include <cmath>

namespace ravo::trackprep::testing {

double toneFrequency(const std::vector<float>& samples, size_t begin, size_t end, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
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

int64_t clickOnset(const std::vector<float>& samples, int64_t begin, int64_t end) {
  begin = std::max<int64_t>(begin, 0);
  end = std::min<int64_t>(end, int64_t(samples.size()));
  float peak = 0;
  for (int64_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(samples[size_t(i)]));
  if (peak == 0) return -1;
  for (int64_t i = begin; i < end; ++i) {
    if (std::fabs(samples[size_t(i)]) >= peak / 2) return i;
  }
  return -1;
}

double rms(const std::vector<float>& samples, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
  return end > begin ? std::sqrt(sum / double(end - begin)) : 0;
}

}  // namespace ravo::trackprep::testing
