// The tone host's pure pieces: value texts, identifiers, input decoding, the synthetic phrase,
// statistics, level matching and the WAV writer.
#include "audio_output.h"
#include "audio_stats.h"
#include "float_text.h"
#include "host_failure.h"
#include "level_matching.h"
#include "render_input.h"
#include "state_identifier.h"

#include "engine_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace ravo::tone {
namespace {

// Runs the action and returns the message of the HostFailure it throws, or an empty text when it
// succeeds. Other exceptions pass through and fail the test.
std::string failureOf(auto&& action) {
  try {
    action();
  } catch (const HostFailure& failure) {
    return failure.message;
  }
  return "";
}

// The text is the shortest one for the 32-bit value, so 0.1f gives "0.1" and not the longer digits
// of its exact value. Whole numbers keep a ".0".
TEST(FloatText, ShortestRoundTripWithWholeNumbersMarked) {
  const std::pair<float, const char*> cases[] = {
      {1.0f, "1.0"},       {0.0f, "0.0"},       {-65.0f, "-65.0"},     {0.25f, "0.25"},    {0.4f, "0.4"},
      {0.1f, "0.1"},       {-0.5f, "-0.5"},     {100000.0f, "100000.0"}, {1500.0f, "1500.0"}, {0.3f, "0.3"},
      {1.0005f, "1.0005"}, {16777216.0f, "16777216.0"}, {0.0001f, "0.0001"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(floatText(value), text) << text;
  // Every text reads back as the very same float.
  for (float value : {0.1f, 1.0f / 3, 2.7182817f, -96.0f, 123.456f, 1e-7f, 3e20f, std::nextafter(1.0f, 2.0f)}) {
    EXPECT_EQ(std::stof(floatText(value)), value) << floatText(value);
  }
}

TEST(StateIdentifier, OnlyShortPlainNames) {
  EXPECT_TRUE(isStateIdentifier("a"));
  EXPECT_TRUE(isStateIdentifier(std::string(64, 'Z')));
  EXPECT_TRUE(isStateIdentifier("Tone_2-b"));
  // The explicit length 3 keeps the embedded NUL. Without it the string would end after "a", which
  // is a valid identifier.
  for (std::string text : {std::string(), std::string(65, 'a'), std::string(".."), std::string("a.plist"),
                           std::string("a/b"), std::string("a\\b"), std::string("a b"), std::string("a\0b", 3),
                           std::string("caf\xC3\xA9"), std::string("a\n")}) {
    EXPECT_FALSE(isStateIdentifier(text)) << text;
  }
}

TEST(InputBuffer, PcmSamplesAreLittleEndianSixteenBitOnBothChannels) {
  // 24,000 frames: the first three are -32768, 32767 and 256, the rest silence.
  std::vector<uint8_t> raw(48'000, 0);
  // The low byte comes first: 00 80 is 0x8000, or -32768, which becomes -1.0 after division by
  // 32768. Bytes 00 01 are 256, or 0.0078125.
  raw[0] = 0x00, raw[1] = 0x80;
  raw[2] = 0xFF, raw[3] = 0x7F;
  raw[4] = 0x00, raw[5] = 0x01;
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // 48,000 bytes divide evenly into groups of three, so `i + 2` stays in range and the Base64 text
  // needs no padding. The first group, 00 80 FF, becomes "AID/".
  for (size_t i = 0; i < raw.size(); i += 3) {
    const uint32_t chunk = uint32_t(raw[i]) << 16 | uint32_t(raw[i + 1]) << 8 | raw[i + 2];
    for (int shift : {18, 12, 6, 0}) text += alphabet[(chunk >> shift) & 63];
  }
  auto buffer = inputBuffer(Json{{"pcm", text}, {"rate", 48000}});
  ASSERT_EQ(buffer->frameLength(), 24'000u);
  for (uint32_t c = 0; c < 2; ++c) {
    EXPECT_EQ(buffer->channel(c)[0], -1.0f);
    EXPECT_EQ(buffer->channel(c)[1], 32767.0f / 32768.0f);
    EXPECT_EQ(buffer->channel(c)[2], 256.0f / 32768.0f);
    EXPECT_EQ(buffer->channel(c)[3], 0.0f);
  }
  EXPECT_EQ(failureOf([&] { inputBuffer(Json{{"pcm", text}, {"rate", 48000.5}}); }), kBadPcmMessage);
  // A "synthetic" flag set to false may stand beside the PCM data without causing a refusal.
  EXPECT_EQ(failureOf([&] { inputBuffer(Json{{"pcm", text}, {"rate", 48000}, {"synthetic", false}}); }), "");
}

// The phrase as written: every term evaluated on its own.
double directPhraseSample(uint32_t i) {
  const double t = i / 48000.0;
  // `t` runs on from the start of the phrase while `u` restarts with each one-second note. The
  // sines use `t` and the decay and the attack use `u`.
  const double u = t - std::floor(t);
  const double frequencies[] = {110, 146.8324, 164.8138, 220};
  const double f = frequencies[std::min(static_cast<int>(std::floor(t)), 3)];
  double s = 0;
  // Eight harmonics, each weaker by 1/h and fading faster: the decay rate is 2.35 for the first
  // and 4.8 for the eighth.
  for (int h = 1; h <= 8; ++h) s += std::sin(2 * std::numbers::pi * f * h * t) * std::exp(-u * (2 + 0.35 * h)) / h;
  // The attack rises from 0 to 1 in 2 ms, or 96 samples, so the first sample of a note is exactly
  // zero.
  return s * 0.025 * std::min(500 * u, 1.0);
}

TEST(SyntheticPhrase, FourDecayingNotesOnBothChannels) {
  auto phrase = syntheticPhrase();
  ASSERT_EQ(phrase->frameLength(), 192'000u);
  EXPECT_EQ(phrase, syntheticPhrase());  // computed once
  double largestError = 0;
  for (uint32_t i = 0; i < 192'000; ++i) {
    ASSERT_EQ(phrase->channel(0)[i], phrase->channel(1)[i]) << i;
    largestError = std::max(largestError, std::fabs(phrase->channel(0)[i] - directPhraseSample(i)));
  }
  EXPECT_LT(largestError, 1e-8);  // within 32-bit rounding of the formula
  for (uint32_t note = 0; note < 4; ++note) EXPECT_EQ(phrase->channel(0)[note * 48'000], 0.0f) << note;
  // Sample 200 of the second note lies well past the 96-sample attack, so the notes are not merely
  // silent.
  EXPECT_NE(phrase->channel(0)[48'000 + 200], 0.0f);
}

TEST(AudioStats, LevelOfBothChannelsTogether) {
  const std::vector<float> samples{0.5f, -1.0f, 0.0f, 0.25f};
  AudioStats level = stats(samples);
  // The samples are pooled without regard to channel: 1.3125 / 4 is 0.328125, whose root is about
  // 0.573. The peak is the largest absolute value, here from -1.0.
  EXPECT_DOUBLE_EQ(level.rms, std::sqrt((0.25 + 1.0 + 0.0625) / 4));
  EXPECT_EQ(level.peak, 1.0);
  for (const std::vector<float>& bad : {std::vector<float>{}, std::vector<float>{0.1f, NAN},
                                        std::vector<float>{std::numeric_limits<float>::infinity(), 0}}) {
    EXPECT_EQ(failureOf([&] { stats(bad); }), kBadRenderedAudioMessage);
  }
}

TEST(LevelMatching, AttenuatesOnlyAndKeepsPeaksUnderTheCeiling) {
  // Quiet and low peaks: the louder one comes down to the quieter one.
  LevelMatch match = matchLevels({0.2, 0.5}, {0.05, 0.2});
  // Each pair is level, then peak. The target is the lower level, 0.05, so the first side is
  // scaled by 0.05 / 0.2 = 0.25 and the second left alone.
  EXPECT_DOUBLE_EQ(match.target, 0.05);
  EXPECT_DOUBLE_EQ(match.gainA, 0.25);
  EXPECT_EQ(match.gainB, 1.0);
  // A peak above the ceiling brings both below it.
  match = matchLevels({0.3, 1.5}, {0.25, 0.5});
  // The first side's peak forces the target down to 0.178. Its gain is then about 0.593, which
  // puts its peak at 0.89, and the second side's gain is 0.712, not 1.
  EXPECT_DOUBLE_EQ(match.target, 0.89 * 0.3 / 1.5);
  EXPECT_LE(1.5 * match.gainA, 0.89 + 1e-12);
  EXPECT_LE(0.5 * match.gainB, 0.89);
  EXPECT_EQ(failureOf([] { matchLevels({1e-5, 0.1}, {0.2, 0.5}); }), kSilentOutputMessage);
  EXPECT_EQ(failureOf([] { matchLevels({0.2, 0.5}, {0, 0}); }), kSilentOutputMessage);
  EXPECT_EQ(scaled(std::vector<float>{0.5f, -0.25f}, 0.5), (std::vector<float>{0.25f, -0.125f}));
  EXPECT_DOUBLE_EQ(decibels(0.1), -20);
}

TEST(AudioOutput, WritesSixteenBitStereoAndClipsBeyondFullScale) {
  testing::TemporaryFolder folder;
  const std::vector<float> samples{0.5f, -0.5f, 1.5f, -1.5f, 1.0f, -1.0f, 0.0f, 0.25f};
  // Renders and comparisons are the guitarist's private recordings, whatever the umask says.
  const mode_t previous = ::umask(0);
  // With the umask cleared, the mode seen below comes from the writer itself. The umask belongs to
  // the whole process, so it is put back straight after.
  writeAudio(folder.path(), "clip", samples);
  ::umask(previous);
  struct stat written {};
  ASSERT_EQ(::stat((folder.path() + "/clip.wav").c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0600u);
  SF_INFO info{};
  SNDFILE* file = sf_open((folder.path() + "/clip.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.frames, 4);
  std::vector<short> read(8);
  sf_readf_short(file, read.data(), 4);
  sf_close(file);
  EXPECT_EQ(read[0], 16384);
  EXPECT_EQ(read[1], -16384);
  EXPECT_EQ(read[2], 32767);   // clipped, not wrapped around
  EXPECT_EQ(read[3], -32768);
  // Exact full scale may land one step short of the limit, so these two checks allow for rounding
  // that the 0.5 and 0.25 samples do not need.
  EXPECT_GE(read[4], 32766);
  EXPECT_LE(read[5], -32767);
  EXPECT_EQ(read[7], 8192);

  // An empty text would mean that writing into a folder that does not exist had succeeded.
  EXPECT_FALSE(failureOf([&] { writeAudio(folder.path() + "/missing", "x", samples); }).empty());
}

}  // namespace
}  // namespace ravo::tone
