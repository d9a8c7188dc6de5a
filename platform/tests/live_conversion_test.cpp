// The live path between a device and the graph's 48 kHz: the streaming converter's quality and
// exact frame counts, and through the engine on a simulated device, the delay a guitarist hears,
// a device input that never runs short, and dropped periods that show in the graph's timeline.
#include "ravo/platform/audio_engine.h"
#include "ravo/platform/simulated_live_device.h"
#include "streaming_rate_converter.h"
#include "test_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ravo::platform {
namespace {

using testing::GainUnit;

constexpr double kTwoPi = 2 * std::numbers::pi;

// Hann-windowed amplitude of `frequency` in `x` from `from` on.
double amplitudeAt(const std::vector<float>& x, size_t from, double frequency, double rate) {
  const size_t n = x.size() - from;
  const double w = kTwoPi * frequency / rate;
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(kTwoPi * double(i) / double(n - 1));
    re += x[from + i] * hann * std::cos(w * double(i));
    im -= x[from + i] * hann * std::sin(w * double(i));
  }
  return std::sqrt(re * re + im * im) / (double(n) * 0.25);
}

// A sine source feeding one streaming converter, pulled the way a live graph pulls it.
struct ConverterRig {
  ConverterRig(double inRate, double outRate, double frequency, uint32_t maximumFrames = 4096)
      : converter(inRate, outRate, 1, maximumFrames) {
    source = std::make_shared<SourceNode>(
        AudioFormat{inRate, 1}, [this, inRate, frequency](const RenderTimestamp&, uint32_t frames, AudioBufferList& out) {
          for (uint32_t i = 0; i < frames; ++i) {
            out.buffers[0].data[i] = frequency > 0 ? 0.5f * float(std::sin(kTwoPi * frequency * double(rendered + i) / inRate))
                                                   : (rendered + i == 0 ? 1.0f : 0.0f);
          }
          rendered += frames;
          return kNoErr;
        });
    auto step = std::make_unique<RenderStep>(source.get(), 1, maximumFrames);
    converter.setLast(step.get());
    converter.steps().push_back(std::move(step));
  }

  // Pulls `calls` calls of `frames` output frames each; the output, one after the other.
  std::vector<float> pull(uint32_t frames, int calls) {
    std::vector<float> out;
    for (int i = 0; i < calls; ++i) {
      EXPECT_EQ(converter.produce(frames), kNoErr);
      out.insert(out.end(), converter.output().channel(0), converter.output().channel(0) + frames);
    }
    return out;
  }

  StreamingRateConverter converter;
  std::shared_ptr<SourceNode> source;
  uint64_t rendered = 0;
};

struct RatePair {
  double in, out;
};
constexpr RatePair kPairs[] = {{44'100, 48'000}, {48'000, 44'100}, {88'200, 48'000},
                               {48'000, 88'200}, {96'000, 48'000}, {48'000, 96'000}};

// What a converter must not add: aliases (downsampling: everything above the output's Nyquist
// frequency folds back) or images (upsampling: every tone of the audible band leaves one above the
// input's Nyquist frequency) within 80 dB of the tone; and a tone in the passband keeps its level.
TEST(StreamingRateConverter, KeepsImagesAndAliases80dBDownAtEveryDeviceRate) {
  constexpr double kInputAmplitude = 0.5;
  for (const RatePair pair : kPairs) {
    std::vector<double> tones;
    if (pair.in > pair.out) {
      for (double f = pair.out / 2; f < pair.in / 2 - 200; f += (pair.in - pair.out) / 24) tones.push_back(f);
    } else {
      for (double f = 1'000; f <= 20'000; f += 1'000) tones.push_back(f);
    }
    double worst = 0;
    double worstTone = 0;
    for (const double tone : tones) {
      ConverterRig rig(pair.in, pair.out, tone);
      const std::vector<float> out = rig.pull(256, int(pair.out / 256));
      double unwanted = pair.in > pair.out ? pair.out - tone : pair.in - tone;
      if (unwanted > pair.out / 2) unwanted = pair.out - unwanted;
      const double level = amplitudeAt(out, 2'000, std::fabs(unwanted), pair.out) / kInputAmplitude;
      if (level > worst) {
        worst = level;
        worstTone = tone;
      }
    }
    EXPECT_LT(20 * std::log10(worst), -80.0) << pair.in << " → " << pair.out << ", tone " << worstTone;

    ConverterRig passband(pair.in, pair.out, 1'000);
    const std::vector<float> out = passband.pull(256, int(pair.out / 256));
    EXPECT_NEAR(amplitudeAt(out, 2'000, 1'000, pair.out), kInputAmplitude, 0.005) << pair.in << " → " << pair.out;
  }
}

// Each call renders only the input its outputs reach: over a long run the input rendered follows
// the ratio exactly, the count and the resampler never disagree, and a click comes out once, after
// the filter's delay, in whatever sizes the calls come.
TEST(StreamingRateConverter, RendersExactlyWhatEachCallNeeds) {
  for (const RatePair pair : kPairs) {
    for (const uint32_t frames : {1u, 32u, 37u, 64u, 256u, 1'024u}) {
      ConverterRig rig(pair.in, pair.out, 0);
      const int calls = int(2 * pair.out / frames) + 1;
      const std::vector<float> out = rig.pull(frames, calls);
      const double ideal = double(out.size()) * pair.in / pair.out;
      EXPECT_NEAR(double(rig.rendered), ideal, 2.0) << pair.in << " → " << pair.out << " in " << frames;
      EXPECT_EQ(rig.converter.slips(), 0u) << pair.in << " → " << pair.out << " in " << frames;
      const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
      EXPECT_NEAR(double(peak - out.begin()), rig.converter.delayFrames(), 1.5) << pair.in << " → " << pair.out;
    }
  }
}

// ----- Through the engine on a simulated device -----

// Records the graph time of every block it renders, to see the timeline the song's clock follows.
class TimeRecorder final : public AudioUnit {
public:
  TimeRecorder() : AudioUnit({1, 2, 4, 0, 0}, "Times", 1) { times.reserve(1 << 16); }
  OSStatus render(RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                  const PullInput& pull) override {
    if (times.size() < times.capacity()) times.push_back({time.sampleTime, frames});
    return pull(flags, time, frames, 0, output);
  }
  struct Block {
    double time;
    uint32_t frames;
  };
  std::vector<Block> times;
};

struct LiveConversion : ::testing::Test {
  std::unique_ptr<AudioEngine> engine;
  SimulatedStream stream;
  SimulatedLiveDevice* device = nullptr;
  std::shared_ptr<TimeRecorder> recorder;

  // input node → mixer (to 48 kHz) → unit → mixer (to the device) → output node
  void open(double inputRate, double outputRate) {
    engine = std::make_unique<AudioEngine>();
    stream.input.rate = inputRate;
    stream.output.rate = outputRate;
    engine->setLiveDeviceFactory([this]() -> std::unique_ptr<LiveDevice> {
      auto made = std::make_unique<SimulatedLiveDevice>(stream);
      device = made.get();
      return made;
    });
    engine->inputUnit();
    recorder = std::make_shared<TimeRecorder>();
    auto unit = std::make_shared<AudioUnitNode>(recorder);
    auto fromDevice = std::make_shared<MixerNode>();
    auto toDevice = std::make_shared<MixerNode>();
    for (const auto& node : std::vector<std::shared_ptr<AudioNode>>{unit, fromDevice, toDevice}) engine->attach(node);
    ASSERT_EQ(engine->connect(engine->inputNode(), fromDevice, 0, 0, AudioFormat{inputRate, 2}), std::nullopt);
    ASSERT_EQ(engine->connect(fromDevice, unit, 0, 0, kStereo48k), std::nullopt);
    ASSERT_EQ(engine->connect(unit, toDevice, 0, 0, kStereo48k), std::nullopt);
    ASSERT_EQ(engine->connect(toDevice, engine->outputNode(), 0, 0, AudioFormat{outputRate, 2}), std::nullopt);
    ASSERT_EQ(engine->start(), std::nullopt);
  }
};

// A click on the guitar input comes back within the same period plus at most 1.5 ms at every
// common device rate and period, the engine reports that delay for the server's accounting, and
// the device input never runs short, from the first period on.
TEST_F(LiveConversion, AClickComesBackWithinOneAndAHalfMillisecondsAtEveryRateAndPeriod) {
  for (const double rate : {44'100.0, 48'000.0, 88'200.0, 96'000.0}) {
    for (const uint32_t period : {32u, 64u, 128u, 256u, 1'024u}) {
      open(rate, rate);
      const uint64_t click = uint64_t(rate / 2) + 7;  // half a second in, off any period boundary
      device->setInputSignal([click](uint64_t frame, int32_t) { return frame == click ? 1.0f : 0.0f; });
      std::vector<float> heard;
      while (heard.size() < uint64_t(rate)) {
        ASSERT_TRUE(device->cycle(period));
        heard.insert(heard.end(), device->lastOutput()[0].begin(), device->lastOutput()[0].begin() + period);
      }
      const auto peak = std::max_element(heard.begin(), heard.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
      const double delay = double(peak - heard.begin()) - double(click);
      EXPECT_GE(delay, 0.0) << rate << " Hz, " << period;
      EXPECT_LE(delay, 0.0015 * rate) << rate << " Hz, " << period;
      EXPECT_NEAR(double(engine->liveLatencyFrames()), delay, 2.0) << rate << " Hz, " << period;
      // Converted, the click keeps only the band both converters pass (about half its height above
      // 48 kHz); at 48 kHz nothing converts it.
      if (rate == 48'000) {
        EXPECT_FLOAT_EQ(*peak, 1.0f) << period;
      } else {
        EXPECT_GT(std::fabs(*peak), 0.4) << rate << " Hz, " << period;
      }
      EXPECT_EQ(engine->inputNode()->shortfallFrames(), 0u) << rate << " Hz, " << period;
      engine->stop();
    }
  }
}

// A device whose input and output run at different rates still never starves the input.
TEST_F(LiveConversion, DifferentInputAndOutputRatesNeverRunTheInputShort) {
  for (const RatePair pair : {RatePair{44'100, 96'000}, RatePair{96'000, 44'100}, RatePair{88'200, 48'000}}) {
    open(pair.in, pair.out);
    device->setInputSignal([](uint64_t frame, int32_t) { return float(std::sin(0.01 * double(frame))); });
    for (int i = 0; i < 4'000; ++i) ASSERT_TRUE(device->cycle(i % 7 == 0 ? 61 : 64));
    EXPECT_EQ(engine->inputNode()->shortfallFrames(), 0u) << pair.in << " → " << pair.out;
    engine->stop();
  }
}

// A run stopped part-way through a period pattern and started again counts from a fresh start on
// both sides, so the input still never runs short.
TEST_F(LiveConversion, ARestartedRunStillNeverRunsTheInputShort) {
  for (const double rate : {44'100.0, 96'000.0}) {
    open(rate, rate);
    for (int i = 0; i < 333; ++i) ASSERT_TRUE(device->cycle(61));
    engine->stop();
    ASSERT_EQ(engine->start(), std::nullopt);
    for (int i = 0; i < 2'000; ++i) ASSERT_TRUE(device->cycle(64));
    EXPECT_EQ(engine->inputNode()->shortfallFrames(), 0u) << rate;
    engine->stop();
  }
}

// Periods the device dropped move the graph's timeline on by their length at 48 kHz, so the song's
// clock sees a gap rather than audio that silently joins up.
TEST_F(LiveConversion, DroppedPeriodsJumpTheGraphTimeline) {
  for (const double rate : {44'100.0, 48'000.0, 96'000.0}) {
    open(rate, rate);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(device->cycle(64));
    const double before = recorder->times.back().time + recorder->times.back().frames;
    device->dropPeriod(64);
    device->dropPeriod(64);
    device->dropPeriod(64);
    ASSERT_TRUE(device->cycle(64));
    const double jump = recorder->times.back().time - before;
    EXPECT_NEAR(jump, 3 * 64 * 48'000 / rate, 1.0) << rate;
    // and without a drop the timeline runs on without a gap
    ASSERT_TRUE(device->cycle(64));
    const auto& last = recorder->times;
    EXPECT_NEAR(last.back().time, last[last.size() - 2].time + last[last.size() - 2].frames, 1e-9) << rate;
    engine->stop();
  }
}

}  // namespace
}  // namespace ravo::platform
