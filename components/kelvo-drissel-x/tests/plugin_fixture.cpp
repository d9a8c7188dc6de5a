/*
 * Generates the test signals and measures what comes back, with frequencies taken at a fixed rate
 * of 48 kHz. The functions keep no state, so equal arguments give equal results. Levels come from
 * rms and peak, single tones from toneAmplitude, and spectral balance from lowToHighRatio.
 */
#include "plugin_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kelvo::testing {

std::vector<float> sine(double hz, float amplitude, size_t frames) {
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i) x[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * double(i) / 48000.0));
  return x;
}

// The generator is seeded on each call, so the same seed repeats the same samples and separate
// renders can be compared.
std::vector<float> noise(float amplitude, size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> x(frames);
  for (auto& v : x) v = uniform(random);
  return x;
}

std::vector<float> silence(size_t frames) { return std::vector<float>(frames, 0.0f); }

std::vector<float> concat(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> joined(a);
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

double rms(const std::vector<float>& x, size_t begin, size_t end) {
  // Lets the default end of SIZE_MAX mean the whole signal; an empty range gives 0 instead of
  // dividing by zero.
  end = std::min(end, x.size());
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += double(x[i]) * x[i];
  return end > begin ? std::sqrt(sum / double(end - begin)) : 0.0;
}

double peak(const std::vector<float>& x, size_t begin, size_t end) {
  end = std::min(end, x.size());
  double top = 0;
  for (size_t i = begin; i < end; ++i) top = std::max(top, double(std::fabs(x[i])));
  return top;
}

bool allFinite(const Stereo& x) {
  auto finite = [](float v) { return std::isfinite(v); };
  return std::all_of(x.left.begin(), x.left.end(), finite) && std::all_of(x.right.begin(), x.right.end(), finite);
}

// Unlike rms, this does not clamp end: it must lie above begin and within x. The factor 2 / N
// turns the result into an amplitude, so a sine of 0.5 over whole periods reads 0.5.
double toneAmplitude(const std::vector<float>& x, double hz, size_t begin, size_t end) {
  const double w = 2 * M_PI * hz / 48000.0;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = begin; i < end; ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / double(end - begin);
}

double lowToHighRatio(const std::vector<float>& x, double lowHz, double highHz, size_t begin) {
  const double lowCoefficient = 1 - std::exp(-2 * M_PI * lowHz / 48000.0);
  const double highCoefficient = 1 - std::exp(-2 * M_PI * highHz / 48000.0);
  double low = 0, belowHigh = 0, lowEnergy = 0, highEnergy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    low += lowCoefficient * (x[i] - low);
    belowHigh += highCoefficient * (x[i] - belowHigh);
    // The filters run from the first sample, but only samples from begin on are counted, which
    // leaves out their settling.
    if (i < begin) continue;
    const double high = x[i] - belowHigh;
    lowEnergy += low * low;
    highEnergy += high * high;
  }
  return lowEnergy / std::max(highEnergy, 1e-30);
}

}  // namespace kelvo::testing
