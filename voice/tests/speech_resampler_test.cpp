// Captured audio to the recognizer's 16 kHz, in blocks as the capture ring delivers them.
#include "ravo/voice/speech_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ravo::voice {
namespace {

// Sign changes of a sine give its frequency: two per period.
double frequencyOf(const std::vector<int16_t>& samples, double rate) {
  size_t crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
  return double(crossings) / 2 / (double(samples.size()) / rate);
}

TEST(SpeechResampler, StreamsAnyRateToSixteenKilohertz) {
  constexpr double kTone = 440;       // Hz
  constexpr double kAmplitude = 0.5;  // of full scale
  for (double rate : {48000.0, 44100.0, 22050.0, 16000.0, 8000.0}) {
    auto resampler = SpeechResampler::create(rate);
    ASSERT_TRUE(resampler.has_value()) << rate;
    std::vector<int16_t> out;
    const auto total = static_cast<size_t>(rate);  // one second, fed in capture-sized blocks
    std::vector<float> block;
    for (size_t start = 0; start < total; start += 480) {
      block.clear();
      for (size_t i = start; i < std::min(total, start + 480); ++i) {
        block.push_back(static_cast<float>(kAmplitude * std::sin(2 * M_PI * kTone * double(i) / rate)));
      }
      resampler->process(block.data(), block.size(), out);
    }
    resampler->flush(out);
    EXPECT_NEAR(double(out.size()), kSpeechRate, 2) << rate;
    // Skip the filter's start-up; the middle holds the tone at its level and pitch.
    const std::vector<int16_t> middle(out.begin() + 1600, out.end() - 1600);
    int16_t peak = 0;
    for (int16_t x : middle) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(x)));
    EXPECT_NEAR(peak / 32768.0, kAmplitude, 0.02) << rate;
    EXPECT_NEAR(frequencyOf(middle, kSpeechRate), kTone, 2) << rate;
  }
}

TEST(SpeechResampler, ClipsBeyondFullScale) {
  auto resampler = SpeechResampler::create(16000);
  ASSERT_TRUE(resampler.has_value());
  std::vector<float> loud(1600, 3.0f);
  std::vector<int16_t> out;
  resampler->process(loud.data(), loud.size(), out);
  resampler->flush(out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[out.size() / 2], 32767);
}

TEST(SpeechResampler, RefusesRatesThatAreNotRates) {
  for (double rate : {0.0, -48000.0, std::nan(""), double(INFINITY)}) {
    std::string error;
    EXPECT_FALSE(SpeechResampler::create(rate, &error).has_value()) << rate;
    EXPECT_EQ(error, "The capture rate cannot be converted for listening.") << rate;
  }
}

}  // namespace
}  // namespace ravo::voice
