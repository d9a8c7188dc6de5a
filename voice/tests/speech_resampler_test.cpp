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

// The recognizer must hear the same samples for the same sound, run after run: a dithering
// converter would add fresh noise to every conversion.
TEST(SpeechResampler, TheSameSoundGivesTheSameSamples) {
  std::vector<float> sound(48000);
  for (size_t i = 0; i < sound.size(); ++i) {
    // A quiet tone a fraction of the smallest step high, then a louder one.
    const double level = i < sound.size() / 2 ? 0.3 / 32768 : 0.01;
    sound[i] = static_cast<float>(level * std::sin(2 * M_PI * 300 * double(i) / 48000));
  }
  const auto convert = [&sound] {
    auto resampler = SpeechResampler::create(48000);
    std::vector<int16_t> out;
    if (!resampler) return out;
    resampler->process(sound.data(), sound.size(), out);
    resampler->flush(out);
    return out;
  };
  const std::vector<int16_t> first = convert();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(convert(), first);
  const std::vector<int16_t> quietPart(first.begin() + 1600, first.begin() + first.size() / 2 - 1600);
  EXPECT_TRUE(std::all_of(quietPart.begin(), quietPart.end(), [](int16_t x) { return x == 0; }))
      << "a sound below the smallest step must stay silence";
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
