/*
 * Synthesizes a decaying click, finds a click's onset by level, and loads one channel of a file as
 * samples to search.
 */
#include "click_track.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ravo::testing {

double kickClick(double t) {
  // The phase counts cycles, so its slope is the pitch: 60 + 900 = 960 Hz at t = 0.
  return 0.9 * std::exp(-t / 0.03) * std::sin(2 * std::numbers::pi * (60 * t + 900 * t * std::exp(-t / 0.01)));
}

int64_t clickOnset(const std::vector<float>& samples, int64_t begin, int64_t end, float quietest) {
  begin = std::max<int64_t>(begin, 0);
  end = std::min<int64_t>(end, int64_t(samples.size()));
  float peak = 0;
  for (int64_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(samples[size_t(i)]));
  // An empty or silent range leaves the peak at 0, so with `quietest` at 0 it ends here.
  if (peak <= quietest) return -1;
  for (int64_t i = begin; i < end; ++i) {
    if (std::fabs(samples[size_t(i)]) >= peak / 2) return i;
  }
  return -1;
}

std::vector<float> readFirstChannel(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  // Sized by the frames actually read, so a short read adds no zero tail.
  std::vector<float> first(size_t(std::max<sf_count_t>(got, 0)));
  for (size_t i = 0; i < first.size(); ++i) first[i] = interleaved[i * size_t(info.channels)];
  return first;
}

}  // namespace ravo::testing
