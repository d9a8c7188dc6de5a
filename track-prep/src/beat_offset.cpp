#include "beat_offset.h"

#include <algorithm>
#include <cmath>

namespace ravo::trackprep {

namespace {
constexpr int64_t kBlock = 64;                // envelope resolution, 1.3 ms
constexpr int64_t kFloorFrom = 48;            // an attack stands out from the level 60 ms
constexpr int64_t kFloorTo = 16;              // to 20 ms before it (a stretcher smears the last 20)
constexpr int64_t kPeakBlocks = 32;           // and peaks within 40 ms
constexpr float kJump = 4.0f;                 // 12 dB over that level
constexpr float kQuietest = 0.01f;            // below -40 dBFS nothing counts as a beat
constexpr int64_t kRefractoryFrames = 3840;   // 80 ms: one beat, one onset
constexpr int64_t kPairingFrames = 960;       // an output onset within 20 ms of its place
constexpr int64_t kIsolationFrames = 4800;    // inputs 100 ms clear of the next: no doubt who pairs
constexpr size_t kMinimumPairs = 6;

float peakOf(const std::vector<float>& samples, int64_t from, int64_t to) {
  float peak = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, int64_t(samples.size())); ++i) {
    peak = std::max(peak, std::fabs(samples[size_t(i)]));
  }
  return peak;
}
}  // namespace

std::vector<int64_t> strongOnsets(const std::vector<float>& mono) {
  const auto blocks = static_cast<int64_t>(mono.size()) / kBlock;
  std::vector<float> envelope(size_t(std::max<int64_t>(blocks, 0)));
  for (int64_t b = 0; b < blocks; ++b) envelope[size_t(b)] = peakOf(mono, b * kBlock, (b + 1) * kBlock);
  std::vector<int64_t> onsets;
  int64_t quietUntil = 0;
  for (int64_t b = kFloorFrom; b + kPeakBlocks < blocks; ++b) {
    if (b * kBlock < quietUntil || envelope[size_t(b)] < kQuietest) continue;
    float floor = 0;
    for (int64_t f = b - kFloorFrom; f < b - kFloorTo; ++f) floor = std::max(floor, envelope[size_t(f)]);
    if (envelope[size_t(b)] <= kJump * floor) continue;
    // The attack's peak, and the first sample at half of it: where the ear puts the beat.
    const float half = peakOf(mono, b * kBlock, (b + kPeakBlocks) * kBlock) / 2;
    for (int64_t i = (b - kFloorTo) * kBlock; i < (b + kPeakBlocks) * kBlock; ++i) {
      if (std::fabs(mono[size_t(i)]) >= half) {
        onsets.push_back(i);
        break;
      }
    }
    quietUntil = (b + kPeakBlocks) * kBlock + kRefractoryFrames;
  }
  return onsets;
}

std::optional<double> measuredBeatOffset(const std::vector<float>& input, const std::vector<float>& output, double speed,
                                         double delayFrames) {
  const std::vector<int64_t> sources = strongOnsets(input);
  const std::vector<int64_t> results = strongOnsets(output);
  std::vector<double> offsets;
  for (size_t i = 0; i < sources.size(); ++i) {
    const bool isolated = (i == 0 || sources[i] - sources[i - 1] > kIsolationFrames) &&
                          (i + 1 == sources.size() || sources[i + 1] - sources[i] > kIsolationFrames);
    if (!isolated) continue;
    const double expected = double(sources[i]) / speed + delayFrames;
    const auto first = std::lower_bound(results.begin(), results.end(), int64_t(expected) - kPairingFrames);
    const auto last = std::upper_bound(results.begin(), results.end(), int64_t(expected) + kPairingFrames);
    if (last - first == 1) offsets.push_back(double(*first) - expected);
  }
  if (offsets.size() < kMinimumPairs) return std::nullopt;
  const auto middle = offsets.begin() + std::ptrdiff_t(offsets.size() / 2);
  std::nth_element(offsets.begin(), middle, offsets.end());
  return *middle;
}

}  // namespace ravo::trackprep
