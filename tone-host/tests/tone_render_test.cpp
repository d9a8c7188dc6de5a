// "render" and "compare" over the request channel, checked against the WAV files they write.
#include "tone_host_session.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

namespace ravo::testing {
namespace {

namespace fs = std::filesystem;

// One text answers each refused render in these tests, whatever is wrong with the audio or the
// rate. Its limits in bytes: 0.5 s of 48,000 two-byte samples a second is 48,000 bytes, and 15 s
// is 1,440,000.
constexpr const char* kBadPcm = "Provide 0.5–15 seconds of mono 48 kHz PCM16 dry guitar.";

struct WavFile {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
};

// A file that cannot be opened is recorded as a non-fatal failure, because the ASSERT macros only
// work in functions returning void. The caller then gets zero frames and no samples, so its own
// checks fail too.
WavFile readWav(const std::string& path) {
  WavFile wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (file == nullptr) return wav;
  wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
  // Counts frames, not single values, so the vector must already hold frames times channels
  // floats. libsndfile scales 16-bit samples to the range -1 to 1, which lets the results be
  // compared with the reply's statistics.
  sf_readf_float(file, wav.samples.data(), wav.info.frames);
  sf_close(file);
  return wav;
}

// Takes left and right samples together as one signal. An empty vector gives 0/0, a NaN that
// EXPECT_NEAR never accepts, so an unreadable file cannot pass.
double rmsOf(const std::vector<float>& samples) {
  double sum = 0;
  for (float x : samples) sum += double(x) * x;
  return std::sqrt(sum / double(samples.size()));
}

// 8-4-4-4-12 upper-case hexadecimal digits.
bool isUpperUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Base64 of `bytes` bytes of a quiet guitar-like tone in 16-bit little-endian samples.
std::string pcmBase64(size_t bytes) {
  std::string raw(bytes, '\0');
  // An odd count leaves its last byte at zero, since only whole pairs are written: 48,001 bytes
  // hold 24,000 samples and one stray byte.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const auto sample = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 196.0 * double(i / 2) / 48000.0));
    raw[i] = static_cast<char>(sample & 0xFF);
    raw[i + 1] = static_cast<char>((sample >> 8) & 0xFF);
  }
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < raw.size(); i += 3) {
    // The cast to uint8_t comes first so that a byte of 0x80 or more is not sign-extended over the
    // upper bits of the chunk.
    uint32_t chunk = uint32_t(uint8_t(raw[i])) << 16;
    if (i + 1 < raw.size()) chunk |= uint32_t(uint8_t(raw[i + 1])) << 8;
    if (i + 2 < raw.size()) chunk |= uint32_t(uint8_t(raw[i + 2]));
    text += alphabet[(chunk >> 18) & 63];
    text += alphabet[(chunk >> 12) & 63];
    // 48,000 bytes divide by three and need no padding, giving 64,000 characters; 48,001 leave one
    // byte over and end in "==".
    text += i + 1 < raw.size() ? alphabet[(chunk >> 6) & 63] : '=';
    text += i + 2 < raw.size() ? alphabet[chunk & 63] : '=';
  }
  return text;
}

// A null argument leaves its field out of the request, so a null in a table of cases stands for a
// missing field, not for a JSON null.
Json renderPcm(const Json& pcm, const Json& rate) {
  Json request{{"action", "render"}, {"id", 1}};
  if (!pcm.is_null()) request["pcm"] = pcm;
  if (!rate.is_null()) request["rate"] = rate;
  return request;
}

class ToneRender : public ::testing::Test {
protected:
  std::string audioPath(const std::string& name) const { return host.session() + "/audio/" + name + ".wav"; }
  ToneHostSession host;
};

TEST_F(ToneRender, SyntheticPhraseBecomesASixteenBitStereoFile) {
  const Json before = host.status();
  Json result = host.result({{"action", "render"}, {"synthetic", true}});
  ASSERT_EQ(result.size(), 2u);
  const std::string id = result["audio_id"];
  EXPECT_TRUE(isUpperUuid(id)) << id;

  WavFile wav = readWav(audioPath(id));
  EXPECT_EQ(wav.info.frames, 192'000);
  EXPECT_EQ(wav.info.channels, 2);
  EXPECT_EQ(wav.info.samplerate, 48000);
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // The reply's statistics describe the render the file holds (up to 16-bit rounding).
  const double rms = result["stats"]["rms"];
  const double peak = result["stats"]["peak"];
  EXPECT_GT(rms, 0.01);
  EXPECT_GE(peak, rms);
  // One 16-bit step is 1/32768, about 3e-5, so 1e-4 leaves room for rounding but for little else.
  EXPECT_NEAR(rmsOf(wav.samples), rms, 1e-4);

  // A render changes nothing else and is repeatable: the plug-in starts from cleared tails.
  Json again = host.result({{"action", "render"}, {"synthetic", true}});
  EXPECT_NE(again["audio_id"], id);
  EXPECT_EQ(again["stats"], result["stats"]);
  EXPECT_EQ(valuesByName(host.status()), valuesByName(before));
}

TEST_F(ToneRender, PcmInputSizesAndRate) {
  for (size_t bytes : {size_t(48'000), size_t(1'440'000)}) {
    Json result = host.result(renderPcm(pcmBase64(bytes), 48000));
    WavFile wav = readWav(audioPath(result["audio_id"]));
    EXPECT_EQ(wav.info.frames, static_cast<sf_count_t>(bytes / 2)) << bytes;
  }
  // A rate written as a real number counts as 48000, while the text "48000" below does not.
  EXPECT_TRUE(host.request(renderPcm(pcmBase64(48'000), 48000.0))["ok"]);
  const std::string good = pcmBase64(48'000);
  // Each pair spoils one thing and leaves the other usable. 47,998 and 1,440,002 bytes are a
  // single sample outside the limits.
  const std::pair<Json, Json> refused[] = {
      {pcmBase64(47'998), 48000},
      {pcmBase64(1'440'002), 48000},
      {pcmBase64(48'001), 48000},     // odd
      {pcmBase64(100'001), 48000},
      {good, 44100},
      {good, "48000"},
      {good, nullptr},
      {good, true},
      {nullptr, 48000},
      {48000, 48000},
      {good.substr(0, good.size() - 1), 48000},              // no longer a multiple of four
      {good.substr(0, 100) + "\n" + good.substr(100), 48000}, // a line break inside
      {good.substr(0, 100) + "*" + good.substr(101), 48000},  // outside the alphabet
      {good.substr(0, 100) + "-" + good.substr(101), 48000},  // the URL-safe alphabet
      {[] {
         std::string accents;
         // Two UTF-8 bytes each make 64,000 bytes, as long as the good text and a multiple of
         // four, so the length cannot be what refuses it.
         for (int i = 0; i < 32'000; ++i) accents += "\u00e9";  // bytes the decoder would take as Base64
         return accents;
       }(),
       48000},
      {"", 48000},
  };
  for (const auto& [pcm, rate] : refused) {
    EXPECT_EQ(host.error(renderPcm(pcm, rate)), kBadPcm) << pcm.dump().size() << " rate " << rate.dump();
  }
  // "synthetic" must be the boolean true to replace "pcm".
  EXPECT_EQ(host.error({{"action", "render"}, {"synthetic", 1}}), kBadPcm);
  EXPECT_EQ(host.error({{"action", "render"}, {"synthetic", "true"}}), kBadPcm);
}

class ToneCompare : public ToneRender {
protected:
  Json setParameter(const std::string& name, double value) {
    return host.result({{"action", "parameter"}, {"address", addressOf(initial, name)}, {"value", value}});
  }
  // Runs after the fixture's host is built. setParameter looks up addresses in this first status,
  // so it works only from here on.
  void SetUp() override { initial = host.status(); }
  Json initial;
};

TEST_F(ToneCompare, TonesThatDifferOnlyInLevelMatchExactly) {
  setParameter("Output Gain", 0);
  host.result({{"action", "save"}, {"key", "loud"}});
  setParameter("Output Gain", -12);
  host.result({{"action", "save"}, {"key", "quiet"}});
  setParameter("Headroom Hero Treble", 0.9);  // the tone loaded when the comparison starts
  const Json before = host.status();

  Json result = host.result({{"action", "compare"}, {"a", "loud"}, {"b", "quiet"}, {"synthetic", true}});
  const std::string id = result["comparison_id"];
  EXPECT_TRUE(isUpperUuid(id)) << id;
  EXPECT_EQ(result["frames"], 192'000);
  EXPECT_EQ(result["sample_rate"], 48000);
  EXPECT_EQ(result["same_input"], true);
  EXPECT_EQ(result["state_restored"], true);
  EXPECT_EQ(result["hardware_audio_started"], false);
  EXPECT_EQ(result["matching"], "Whole-clip RMS, attenuation only; not perceptual LUFS normalization.");

  const Json& a = result["a"];
  const Json& b = result["b"];
  EXPECT_NEAR(a["after"]["rms"].get<double>(), b["after"]["rms"].get<double>(), 1e-6 * b["after"]["rms"].get<double>());
  // 12 dB is a factor of 10^(12/20), about 3.98, between the two renders before matching.
  EXPECT_NEAR(a["before"]["rms"].get<double>() / b["before"]["rms"].get<double>(), std::pow(10.0, 12 / 20.0), 1e-3);
  for (const Json* side : {&a, &b}) {
    EXPECT_LE((*side)["after"]["peak"].get<double>(), 0.89);
    EXPECT_LE((*side)["gain_db"].get<double>(), 0.0);
  }
  // Both peak well below the ceiling, so the quieter render keeps its level.
  ASSERT_LT(a["before"]["peak"].get<double>(), 0.89);
  // The target is the lower RMS, so side b gets no gain at all and side a comes down by the whole
  // 12 dB.
  EXPECT_EQ(b["gain_db"], 0.0);
  EXPECT_NEAR(a["gain_db"].get<double>(), -12, 1e-3);

  // The files hold the level-matched renders; the un-matched ones are not written.
  WavFile wavA = readWav(audioPath(id + "-a"));
  WavFile wavB = readWav(audioPath(id + "-b"));
  EXPECT_EQ(wavA.info.frames, 192'000);
  EXPECT_NEAR(rmsOf(wavA.samples), a["after"]["rms"].get<double>(), 1e-4);
  EXPECT_NEAR(rmsOf(wavB.samples), b["after"]["rms"].get<double>(), 1e-4);
  EXPECT_EQ(std::distance(fs::directory_iterator(host.session() + "/audio"), fs::directory_iterator()), 2);

  // Both tones were saved before Treble went to 0.9, so a saved tone left loaded would show here.
  EXPECT_EQ(valuesByName(host.status()), valuesByName(before));
}

TEST_F(ToneCompare, LoudTonesAreBroughtUnderTheCeiling) {
  // Pushes the render above 0.89. With the same tone on both sides the RMS match asks for no gain,
  // so any attenuation comes from the ceiling.
  setParameter("Output Gain", 12);
  setParameter("Headroom Hero Gain", 1);
  host.result({{"action", "save"}, {"key", "hot"}});
  Json result = host.result({{"action", "compare"}, {"a", "hot"}, {"b", "hot"}, {"synthetic", true}});
  EXPECT_GT(result["a"]["before"]["peak"].get<double>(), 0.89);
  EXPECT_NEAR(result["a"]["after"]["peak"].get<double>(), 0.89, 1e-6);
  EXPECT_LE(result["a"]["after"]["peak"].get<double>(), 0.89);
  EXPECT_LT(result["a"]["gain_db"].get<double>(), 0);
  EXPECT_EQ(result["a"], result["b"]);  // the same snapshot on both sides renders the same
}

TEST_F(ToneCompare, BadRequestsChangeNothing) {
  host.result({{"action", "save"}, {"key", "a"}});
  // Moves the live tone away from "a", so that loading "a" before finding the fault in "b" would
  // show in the last status.
  setParameter("Headroom Hero Bass", 0.15);
  const Json before = host.status();
  EXPECT_EQ(host.error({{"action", "compare"}, {"a", "a"}, {"b", "missing"}, {"synthetic", true}}),
            "The file does not exist.");
  EXPECT_EQ(host.error({{"action", "compare"}, {"a", "a"}, {"b", "../a"}, {"synthetic", true}}),
            "Invalid state identifier.");
  EXPECT_EQ(host.error({{"action", "compare"}, {"a", "a"}, {"b", "a"}}), kBadPcm);
  EXPECT_EQ(valuesByName(host.status()), valuesByName(before));
  // fs::is_empty throws if the folder is absent, so the audio folder must exist even when no
  // render was written.
  EXPECT_TRUE(fs::is_empty(host.session() + "/audio"));
}

TEST(ToneCompareSilent, SilentOutputCannotBeMatchedAndThePreviousToneReturns) {
  // The layout is declared first so that it outlives the host started from it.
  ProgramLayout layout(testComponent("silent"));
  ToneHostSession host(layout.program());
  const Json initial = host.status();
  auto set = [&](const std::string& name, double value) {
    host.result({{"action", "parameter"}, {"address", addressOf(initial, name)}, {"value", value}});
  };
  set("Headroom Hero Gain", 0.2);
  // Three different gains, 0.2 in "a", 0.7 in "b" and 0.45 live, make either saved tone
  // recognisable if it stayed loaded.
  host.result({{"action", "save"}, {"key", "a"}});
  set("Headroom Hero Gain", 0.7);
  host.result({{"action", "save"}, {"key", "b"}});
  set("Headroom Hero Gain", 0.45);
  const Json before = host.status();

  EXPECT_EQ(host.error({{"action", "compare"}, {"a", "a"}, {"b", "b"}, {"synthetic", true}}),
            "Cannot level-match silent output.");
  EXPECT_EQ(valuesByName(host.status()), valuesByName(before));
  EXPECT_TRUE(fs::is_empty(host.session() + "/audio"));
}

}  // namespace
}  // namespace ravo::testing
