// track-prep through the real program: command lines, source limits, lengths and the result
// object, source formats, kept pitch and changed tempo, and failures that leave the output path
// as it was.
#include "audio_files.h"
#include "click_track.h"
#include "engine_process.h"
#include "signal_measures.h"
#include "track_prep_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

namespace ravo::trackprep::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The expected texts are written out here instead of being taken from the program's headers, so a
// changed wording fails the tests.
const std::string kUsageLine = "input output speed[0.5..1.0]\n";
const std::string kFailurePrefix = "Track preparation failed: ";
const std::string kLimitsLine =
    kFailurePrefix + "ConversionFailure(message: \"Use mono/stereo audio, 0.5 seconds to ten minutes after slowing.\")\n";
const std::string kNonFiniteLine = kFailurePrefix + "ConversionFailure(message: \"Non-finite audio.\")\n";

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

// The phase comes from the frame number and the rate, so the pitch is the same at any source rate.
// The channel is ignored, which makes all channels alike.
Signal sine(double frequency, float amplitude) {
  return [=](int64_t frame, int, double rate) {
    return amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(frame) / rate));
  };
}

// Short decaying 1 kHz bursts, `perSecond` of them each second: clear onsets for the stretcher.
Signal onsetTrain(double perSecond) {
  return [=](int64_t frame, int, double rate) {
    // The period is a whole number of frames, 24000 for two bursts a second at 48 kHz, so the
    // bursts are evenly spaced.
    const auto period = static_cast<int64_t>(rate / perSecond);
    const double t = double(frame % period) / rate;
    // The burst fades with a time constant of 4 ms: after 20 ms it is below 1 % of its start,
    // which leaves a long quiet stretch before the next one.
    return float(0.8 * std::exp(-t / 0.004) * std::sin(2 * std::numbers::pi * 1000 * t));
  };
}

// Rounds rather than truncates, so a product such as 300.1 × 8000 that falls a hair under a whole
// number does not lose a frame.
int64_t framesFor(double seconds, int rate) { return static_cast<int64_t>(std::llround(seconds * rate)); }

// Gives each test a folder of its own, with helpers to place sources in it and to look for files
// the program left behind.
class TrackPrepTest : public ::testing::Test {
protected:
  // Only builds the name; nothing is created, so it also serves for outputs and for files meant to
  // be missing.
  std::string path(const std::string& name) const { return (fs::path(folder_.path()) / name).string(); }

  std::string source(const std::string& name, const SourceSpec& spec, const Signal& signal) {
    const std::string file = path(name);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_TRUE(writeSource(file, spec, signal)) << name;
    return file;
  }

  // Everything in the folder besides the given files: leftovers of the program.
  std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      // Full paths are compared, as both sides are built from the folder's path; the bare file
      // names are collected because they read better in a failure message.
      if (std::find(expected.begin(), expected.end(), entry.path().string()) == expected.end()) {
        stray.push_back(entry.path().filename().string());
      }
    }
    return stray;
  }

  ravo::testing::TemporaryFolder folder_;
};

// ------------------------------------------------------------------------------ command line

TEST_F(TrackPrepTest, WrongCommandLinesPrintOnlyTheUsageTextAndWriteNothing) {
  // A good source, so that the command line is the one thing the program can object to.
  const std::string input = source("in.wav", {kWav16, 48000, 2, 48000}, sine(440, 0.5f));
  const std::string output = path("out.wav");
  // 0.49 and 1.01 lie just outside the accepted range. "0.75x" and " 0.75" would pass a lenient
  // number parser that skips leading space or stops at the first odd character, and "nan" and
  // "inf" parse as numbers without being usable speeds.
  const std::vector<std::vector<std::string>> commandLines = {
      {input, output, "0.49"}, {input, output, "1.01"},      {input, output, "fast"},
      {input, output, "0.75x"}, {input, output, " 0.75"},    {input, output, "nan"},
      {input, output, "inf"},  {input, output},              {input, output, "0.75", "extra"},
      {},
  };
  for (const auto& arguments : commandLines) {
    std::string shown;
    // The quotes make a leading space or an empty argument visible in the trace.
    for (const auto& a : arguments) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    const ProgramRun run = runTrackPrepProgram(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.errors, kUsageLine);
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(fs::exists(output));
  }
}

// ------------------------------------------------------------------------------ source limits

// The output goes to a folder that does not exist: a source the limits refuse fails with the
// limits message, one they accept gets as far as creating the output and fails there. That keeps
// the longest accepted source (ten minutes after slowing) a matter of milliseconds.
TEST_F(TrackPrepTest, SourceLimitsOnChannelsAndDuration) {
  struct Case {
    const char* name;
    SourceSpec spec;
    const char* speed;
    bool accepted;
  };
  // Cheap, silence-free sources: a tone at a low rate.
  const Case cases[] = {
      {"300 s at half speed is ten minutes", {kWav16, 8000, 1, framesFor(300.0, 8000)}, "0.5", true},
      {"300.1 s at half speed is over ten minutes", {kWav16, 8000, 1, framesFor(300.1, 8000)}, "0.5", false},
      {"600 s at full speed", {kWav16, 8000, 2, framesFor(600.0, 8000)}, "1.0", true},
      {"0.5 s is long enough", {kWav16, 44100, 2, framesFor(0.5, 44100)}, "1.0", true},
      {"0.4 s is too short", {kWav16, 44100, 1, framesFor(0.4, 44100)}, "1.0", false},
      {"six channels", {kWav16, 48000, 6, 48000}, "1.0", false},
      {"three channels", {kWav16, 48000, 3, 48000}, "0.8", false},
  };
  // `path` does not create the folder, so creating a file here has to fail.
  const std::string output = path("missing-folder/out.wav");
  // The text is asked of libsndfile at run time, so the test follows the wording of the installed
  // library.
  const std::string createFailure = kFailurePrefix + createForWritingError(output, kWavFloat) + "\n";
  // An empty library text would mean that creating the file worked, and the accepted cases below
  // would then have no failure to recognise.
  ASSERT_NE(createFailure, kFailurePrefix + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same source file, so the long ones do not pile up in the folder.
    const std::string input = source("limits.wav", c.spec, sine(220, 0.5f));
    const ProgramRun run = runTrackPrepProgram({input, output, c.speed});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.accepted ? createFailure : kLimitsLine);
  }
}

// ------------------------------------------------------------------------------ conversions

struct Conversion {
  const char* name;
  SourceSpec spec;
  double speed;
  const char* outputName;
  // The libsndfile major format that the extension of `outputName` has to select.
  int container;
  int64_t expectedFrames;  // worked out by hand: round(source seconds × 48000 ÷ speed)
};

// GoogleTest finds this by name and prints the case's name in messages; without it the parameter
// would appear as raw bytes.
void PrintTo(const Conversion& conversion, std::ostream* os) { *os << conversion.name; }

// Joins the folder fixture to the table of conversions, so the test body below runs once for each
// row.
class TrackPrepConversionTest : public TrackPrepTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(TrackPrepConversionTest, WritesExactlyTheTargetLengthAndDescribesIt) {
  const Conversion& c = GetParam();
  const std::string input = source("in.wav", c.spec, sine(330, 0.5f));
  const std::string output = path(c.outputName);
  // std::to_string writes six decimals, so 0.75 reaches the program as "0.750000".
  const ProgramRun run = runTrackPrepProgram({input, output, std::to_string(c.speed)});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.back(), '\n');
  // Together with the check on the last character this means exactly one line, with nothing before
  // or after it.
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);

  const Json result = Json::parse(run.output);
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"algorithm_latency_seconds", "frames", "hardware_audio_started",
                                            "original_seconds", "peak", "sample_rate", "speed"}));
  // The object is printed with its keys in sorted order, not only parsed back sorted.
  EXPECT_LT(run.output.find("\"algorithm_latency_seconds\""), run.output.find("\"speed\""));
  // The type is checked apart from the value, because the JSON library compares 48000 and 48000.0
  // as equal.
  EXPECT_TRUE(result["sample_rate"].is_number_integer());
  EXPECT_EQ(result["sample_rate"], 48000);
  EXPECT_EQ(result["hardware_audio_started"], false);
  EXPECT_TRUE(result["frames"].is_number_integer());
  EXPECT_EQ(result["frames"].get<int64_t>(), c.expectedFrames);
  EXPECT_DOUBLE_EQ(result["original_seconds"].get<double>(), double(c.spec.frames) / c.spec.rate);
  // The expected speed goes through the same six-decimal text as the argument did, so both sides
  // carry the same rounding.
  EXPECT_DOUBLE_EQ(result["speed"].get<double>(), std::stod(std::to_string(c.speed)));
  EXPECT_GT(result["algorithm_latency_seconds"].get<double>(), 0.0);
  EXPECT_LT(result["algorithm_latency_seconds"].get<double>(), 0.5);

  const auto written = readAudio(output);
  ASSERT_TRUE(written);
  // libsndfile packs container and sample type into one number; the two masks take them apart.
  EXPECT_EQ(written->format & SF_FORMAT_TYPEMASK, c.container);
  EXPECT_EQ(written->format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  EXPECT_EQ(written->rate, 48000);
  ASSERT_EQ(written->channels, 2);
  EXPECT_EQ(written->frames(), c.expectedFrames);
  float peak = 0;
  for (const auto& channel : written->channelSamples) {
    for (float sample : channel) peak = std::max(peak, std::fabs(sample));
  }
  // An exact comparison works because the track is stored as 32-bit float: the samples read back
  // are the ones the peak was taken from, and widening to double changes nothing.
  EXPECT_EQ(result["peak"].get<double>(), double(peak));
  // Both channels carry the tone past the stretcher's start delay; a mono source feeds both alike.
  const auto frames = static_cast<size_t>(written->frames());
  // A sine of amplitude 0.5 has an RMS of about 0.35, so 0.2 leaves room for the stretcher's
  // changes while silence or a missing channel fails. The middle half keeps clear of both ends.
  for (const auto& channel : written->channelSamples) EXPECT_GT(rms(channel, frames / 4, frames * 3 / 4), 0.2);
  if (c.spec.channels == 1) {
    EXPECT_EQ(written->channelSamples[0], written->channelSamples[1]);
  }
  // A temporary file left next to the output after a successful run would show up here.
  EXPECT_EQ(strayFiles({input, output}), std::vector<std::string>{});
}

// The lengths follow from the sources: 144000 frames at 96 kHz are 1.5 s, and 1.5 × 48000 ÷ 0.8 =
// 90000. The odd length gives 16979 ÷ 22050 × 48000 ≈ 36961.09, which rounds to 36961. The AIFF
// row also covers an extension in capitals.
INSTANTIATE_TEST_SUITE_P(
    Sources, TrackPrepConversionTest,
    ::testing::Values(
        Conversion{"Mono44k1HalfSpeed", {kWav16, 44100, 1, 44100}, 0.5, "out.wav", SF_FORMAT_WAV, 96000},
        Conversion{"Stereo48kFullSpeedKeepsLength", {kWav16, 48000, 2, 96000}, 1.0, "out.wav", SF_FORMAT_WAV, 96000},
        Conversion{"Stereo22k05OddLengthRoundsToNearest", {kWav16, 22050, 2, 16979}, 1.0, "out.wav", SF_FORMAT_WAV, 36961},
        Conversion{"Mono96kIntoAiff", {kWavFloat, 96000, 1, 144000}, 0.8, "out.AIFF", SF_FORMAT_AIFF, 90000},
        Conversion{"StereoIntoCaf", {kWav16, 32000, 2, 32000}, 0.75, "out.caf", SF_FORMAT_CAF, 64000}),
    [](const auto& conversion) { return std::string(conversion.param.name); });

// ------------------------------------------------------------------------------ source formats

TEST_F(TrackPrepTest, ReadsFlacAndMp3Sources) {
  struct Case {
    const char* name;
    int format;
    bool needsMp3;
  };
  const Case cases[] = {
      {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
      {"in.mp3", kMp3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MP3 comes last, so that skipping it still leaves the FLAC case checked.
    if (c.needsMp3 && !canWriteMp3()) GTEST_SKIP() << "libsndfile here was built without MP3 writing, so no MP3 source can be made";
    const std::string input = source(c.name, {c.format, 44100, 2, 2 * 44100}, sine(440, 0.5f));
    const auto decoded = readAudio(input);
    ASSERT_TRUE(decoded);
    const std::string output = path("out.wav");
    const ProgramRun run = runTrackPrepProgram({input, output, "0.8"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const Json result = Json::parse(run.output);
    // MP3 decoders may report a length a little off the written one: the program goes by the
    // length the decoder reports, as the check here does.
    const auto expected = static_cast<int64_t>(std::llround(double(decoded->frames()) / 44100 * 48000 / 0.8));
    EXPECT_EQ(result["frames"].get<int64_t>(), expected);
    const auto written = readAudio(output);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->frames(), expected);
    const auto frames = static_cast<size_t>(written->frames());
    EXPECT_NEAR(toneFrequency(written->channelSamples[0], frames / 4, frames * 3 / 4, 48000), 440.0, 1.0);
  }
}

// ------------------------------------------------------------------------------ pitch and tempo

TEST_F(TrackPrepTest, SlowingKeepsThePitchAndChangesTheTempo) {
  const std::string tone = source("tone.wav", {kWav16, 44100, 1, 4 * 44100}, sine(440, 0.5f));
  const ProgramRun toneRun = runTrackPrepProgram({tone, path("tone-slow.wav"), "0.75"});
  ASSERT_EQ(toneRun.status, 0) << toneRun.errors;
  const auto slowTone = readAudio(path("tone-slow.wav"));
  ASSERT_TRUE(slowTone);
  const auto toneFrames = static_cast<size_t>(slowTone->frames());
  for (const auto& channel : slowTone->channelSamples) {
    // At 0.75 a tone that sank with the speed would measure 330 Hz. The middle half leaves out the
    // start delay and the end of the track.
    EXPECT_NEAR(toneFrequency(channel, toneFrames / 4, toneFrames * 3 / 4, 48000), 440.0, 1.0);
  }

  // Six seconds at two bursts a second give twelve onsets, and the slowed track lasts eight
  // seconds.
  const std::string beats = source("beats.wav", {kWav16, 48000, 2, 6 * 48000}, onsetTrain(2.0));
  const ProgramRun beatsRun = runTrackPrepProgram({beats, path("beats-slow.wav"), "0.75"});
  ASSERT_EQ(beatsRun.status, 0) << beatsRun.errors;
  const auto slowBeats = readAudio(path("beats-slow.wav"));
  ASSERT_TRUE(slowBeats);
  const auto beatFrames = static_cast<size_t>(slowBeats->frames());
  // 2 onsets a second at three quarters of the speed: 1.5 a second.
  const double expectedRate = 2.0 * 0.75;
  for (const auto& channel : slowBeats->channelSamples) {
    // A tenth is left out at each end. The slowed bursts lie about 32000 frames apart, so a
    // required quiet of 9600 frames (0.2 s) separates them without counting the swings inside one
    // burst twice.
    EXPECT_NEAR(onsetRate(channel, beatFrames / 10, beatFrames * 9 / 10, 48000, 48000 / 5), expectedRate, 0.02);
  }
}

// ------------------------------------------------------------------------------ alignment

// Kick-like clicks every `spacing` seconds from 0.25 s on, at the source's rate.
std::vector<int64_t> clickStarts(double spacing, int64_t frames, int rate) {
  std::vector<int64_t> starts;
  for (double at = 0.25; (at + 0.3) * rate < double(frames); at += spacing) starts.push_back(std::llround(at * rate));
  return starts;
}

// What the clicks sound over: nothing (digital silence), a bass line and a chord, or a hiss
// 60 dB down, as an old recording has.
enum class Bed { silence, bassAndChord, hiss };

Signal clickTrack(double spacing, Bed bed) {
  return [=](int64_t frame, int, double rate) {
    const double t = double(frame) / rate;
    double value = 0;
    if (bed == Bed::bassAndChord) {
      value = 0.04 * (std::sin(2 * std::numbers::pi * 261.6 * t) + std::sin(2 * std::numbers::pi * 329.6 * t) +
                      std::sin(2 * std::numbers::pi * 392.0 * t)) +
              0.08 * std::sin(2 * std::numbers::pi * 55.0 * t);
    } else if (bed == Bed::hiss) {
      const auto hash = static_cast<uint32_t>(frame) * 2654435761u;
      value = 0.001 * (double(hash >> 8) / double(1u << 24) * 2 - 1);
    }
    const double since = std::fmod(t - 0.25 + spacing, spacing);
    if (t >= 0.25 && since <= 0.2) value += ravo::testing::kickClick(since);
    return float(value);
  };
}

struct Alignment {
  const char* name;
  int rate;
  double speed;
  int format = kWavFloat;
  Bed bed = Bed::silence;
  // How far one click may stray. R3 places each beat to within its analysis hop (up to about
  // 1.7 ms at half speed) on clean clicks; over a bed or through a codec single beats stray further.
  double clickTolerance = 96;
};

void PrintTo(const Alignment& alignment, std::ostream* os) { *os << alignment.name; }

class TrackPrepAlignmentTest : public TrackPrepTest, public ::testing::WithParamInterface<Alignment> {};

// Each click of the source at time t must sound at t ÷ speed + "algorithm_latency_seconds" in the
// slowed file: the caller places cues, ranges and loops by exactly that rule.
TEST_P(TrackPrepAlignmentTest, BeatsLandWhereTheReportedLatencyPutsThem) {
  const Alignment& a = GetParam();
  constexpr double kSpacing = 0.5123;
  if (a.format == kMp3 && !canWriteMp3()) GTEST_SKIP() << "libsndfile here writes no MP3";
  const SourceSpec spec{a.format, a.rate, 2, framesFor(8.0, a.rate)};
  const std::string input = source(a.format == kMp3 ? "clicks.mp3" : "clicks.wav", spec, clickTrack(kSpacing, a.bed));
  const std::string output = path("slow.wav");
  const ProgramRun run = runTrackPrepProgram({input, output, std::to_string(a.speed)});
  ASSERT_EQ(run.status, 0) << run.errors;
  const double latencyFrames = Json::parse(run.output)["algorithm_latency_seconds"].get<double>() * 48000;
  const auto original = readAudio(input);
  const auto slowed = readAudio(output);
  ASSERT_TRUE(original && slowed);

  // The attack keeps its own shape when slowed: the click's start moves, its rise does not.
  const int64_t window = a.rate / 12;
  std::vector<double> errors;
  for (const int64_t start : clickStarts(kSpacing, spec.frames, a.rate)) {
    const int64_t sourceOnset = ravo::testing::clickOnset(original->channelSamples[0], start - 16, start + window);
    ASSERT_GE(sourceOnset, 0);
    const double expected = (double(start) / a.rate / a.speed + double(sourceOnset - start) / a.rate) * 48000 + latencyFrames;
    const int64_t found = ravo::testing::clickOnset(slowed->channelSamples[0], int64_t(expected) - 4800, int64_t(expected) + 4800);
    ASSERT_GE(found, 0) << "no click near frame " << expected;
    errors.push_back(double(found) - expected);
  }
  ASSERT_GE(errors.size(), 12u);
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  // The beat grid as a whole sits within 1 ms of the reported time.
  EXPECT_LE(std::fabs(sorted[sorted.size() / 2]), 48.0) << "median error in frames";
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_LE(std::fabs(errors[i]), a.clickTolerance) << "click " << i;
}

INSTANTIATE_TEST_SUITE_P(Speeds, TrackPrepAlignmentTest,
                         ::testing::Values(Alignment{"Half", 48000, 0.5}, Alignment{"ThreeQuarters", 48000, 0.75},
                                           Alignment{"NineTenths", 48000, 0.9}, Alignment{"Full", 48000, 1.0},
                                           Alignment{"ThreeQuartersFrom44k1", 44100, 0.75},
                                           Alignment{"OddSpeedFrom96k", 96000, 0.615},
                                           // A codec's faint pre-echo, a bed under the drums and a noise floor
                                           // each move where R3 puts a beat.
                                           Alignment{"Mp3", 44100, 0.67, kMp3, Bed::silence, 192},
                                           Alignment{"OverBassAndChordFromMp3", 44100, 0.5, kMp3, Bed::bassAndChord, 192},
                                           Alignment{"OverAHissFloor", 48000, 0.5, kWavFloat, Bed::hiss, 288}),
                         [](const auto& alignment) { return std::string(alignment.param.name); });

// ------------------------------------------------------------------------------ failures

TEST_F(TrackPrepTest, FailuresWriteOneLineAndLeaveTheOutputPathAsItWas) {
  const std::string nanSource = path("nan.wav");
  ASSERT_TRUE(writeSource(nanSource, {kWavFloat, 48000, 2, 48000}, [](int64_t frame, int channel, double) {
    // One bad sample at 0.625 s, on the right only: the program has to check both channels and
    // cannot judge by the start of the file.
    return frame == 30000 && channel == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.25f;
  }));
  const std::string goodSource = source("good.wav", {kWav16, 48000, 2, 48000}, sine(440, 0.5f));
  const std::string missingSource = path("missing.wav");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the program or libsndfile opens the file.
  std::ofstream(path("not-audio.wav")) << "this is not audio";

  struct Case {
    const char* name;
    std::string input;
    std::string outputName;
    std::string expectedErrors;
  };
  // The FLAC text is obtained with a separate name, probe.flac, which the helper removes again.
  // The table is built before the first run, so the probe neither touches out.flac nor counts as a
  // stray file.
  const Case cases[] = {
      {"a NaN sample", nanSource, "out.wav", kNonFiniteLine},
      {"a missing source", missingSource, "out.wav", kFailurePrefix + openForReadingError(missingSource) + "\n"},
      {"a source that is no audio", path("not-audio.wav"), "out.wav",
       kFailurePrefix + openForReadingError(path("not-audio.wav")) + "\n"},
      {"a container without 32-bit float", goodSource, "out.flac",
       kFailurePrefix + createForWritingError(path("probe.flac"), SF_FORMAT_FLAC | SF_FORMAT_FLOAT) + "\n"},
  };
  const std::string existingBytes = "an earlier prepared track";
  for (const Case& c : cases) {
    // Each failure runs twice, first with no output file and then over an existing one, since
    // leaving the path as it was means something different in each.
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ""));
      const std::string output = path(c.outputName);
      if (existing) std::ofstream(output, std::ios::binary) << existingBytes;
      const ProgramRun run = runTrackPrepProgram({c.input, output, "0.75"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.errors, c.expectedErrors);
      if (existing) {
        // Comparing the bytes catches a file that was truncated or replaced, which a check that it
        // exists would miss.
        EXPECT_EQ(fileBytes(output), existingBytes);
        // Clears the path, so that the next case starts without an output and the stray-file check
        // below sees the sources alone.
        fs::remove(output);
      } else {
        EXPECT_FALSE(fs::exists(output));
      }
      // The output is not in the expected list, so after either run the folder may hold the three
      // inputs and nothing else, not even a partly written track under another name.
      EXPECT_EQ(strayFiles({nanSource, goodSource, path("not-audio.wav")}), std::vector<std::string>{});
    }
  }
}

// A conversion ended from outside (SIGTERM, as the service sends when it ends itself) takes its
// half-written temporary with it and leaves the output path as it was.
TEST_F(TrackPrepTest, AnEndedConversionLeavesNothingHalfWritten) {
  const std::string input = source("long.wav", {kWav16, 44100, 2, framesFor(40.0, 44100)}, onsetTrain(2.0));
  const std::string output = path("out.wav");
  const std::string existingBytes = "the track prepared before";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::ofstream(output, std::ios::binary) << existingBytes;
    ravo::testing::EngineProcess program(TRACK_PREP_PATH, {input, output, "0.5"});
    // Wait until the temporary exists: the conversion is under way.
    for (int i = 0; i < 500 && strayFiles({input, output}).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(strayFiles({input, output}).size(), 1u);
    ASSERT_EQ(::kill(program.pid(), signal), 0);
    EXPECT_EQ(program.waitExit(), -1);
    EXPECT_EQ(fileBytes(output), existingBytes);
    EXPECT_EQ(strayFiles({input, output}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ravo::trackprep::testing
