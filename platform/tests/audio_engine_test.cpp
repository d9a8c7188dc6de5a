/*
 * Checks AudioEngine along its two ways of running. The offline tests attach and connect nodes,
 * enable manual rendering, start the engine and then call `renderOffline` block by block. The live
 * tests give the engine a factory for simulated devices and run each period themselves with
 * `cycle`, on the test's own thread, so no result depends on timing. Inputs are mostly ramps,
 * impulses and sines whose value at a given frame is known, which lets a test compute the exact
 * sample, or the level and frequency, it expects.
 */
#include "ravo/platform/audio_engine.h"
#include "ravo/platform/simulated_live_device.h"
#include "test_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ravo::platform {
namespace {

using testing::GainUnit;

// A source that writes frame index + offset, counting how often it renders.
struct RampSource {
  std::shared_ptr<SourceNode> node;
  int renders = 0;
  // The callback captures `this`, so a RampSource must stay where it was built and outlive every
  // render of its node. A copy would share the node, whose renders would still count in the
  // original.
  explicit RampSource(float offset = 0, uint32_t channels = 2) {
    node = std::make_shared<SourceNode>(AudioFormat{48000.0, channels},
                                        [this, offset](const RenderTimestamp& time, uint32_t frames, AudioBufferList& out) {
                                          ++renders;
                                          // The value tells frame, source and channel apart: frame
                                          // 5 of channel 1 with an offset of 0.5 is 1005.5.
                                          for (uint32_t c = 0; c < out.numberBuffers; ++c)
                                            for (uint32_t i = 0; i < frames; ++i)
                                              out.buffers[c].data[i] = float(time.sampleTime + i) + offset + 1000.0f * float(c);
                                          return kNoErr;
                                        });
  }
};

// Each test gets a fresh engine, which is not in manual rendering mode until `enable` is called.
struct OfflineEngine : ::testing::Test {
  AudioEngine engine;
  PcmBuffer buffer{kStereo48k, 512};
  std::string error;

  // A failed ASSERT in a helper returns from the helper only; the test that called it goes on.
  void enable(uint32_t maximumFrames = 512) { ASSERT_EQ(engine.enableManualRenderingMode(kStereo48k, maximumFrames), std::nullopt); }
  ManualRenderingStatus render(uint32_t frames) { return engine.renderOffline(frames, buffer, error); }
};

TEST_F(OfflineEngine, SourceThroughUnitAndMixersInManyBlockSizes) {
  RampSource ramp;
  auto unit = std::make_shared<AudioUnitNode>(std::make_shared<GainUnit>(2.0f));
  engine.attach(ramp.node);
  engine.attach(unit);
  ASSERT_EQ(engine.connect(ramp.node, unit, 0, 0, kStereo48k), std::nullopt);
  ASSERT_EQ(engine.connect(unit, engine.mainMixerNode(), 0, 0, kStereo48k), std::nullopt);
  enable();
  ASSERT_EQ(engine.start(), std::nullopt);
  double expectedTime = 0;
  // From a single frame up to the maximum of 512. The third block starts at frame 1 + 96 = 97, so
  // its first samples are 2 * 97 = 194 on the left and 2 * 1097 = 2194 on the right.
  for (uint32_t frames : {1u, 96u, 441u, 512u, 7u}) {
    ASSERT_EQ(render(frames), ManualRenderingStatus::success) << frames;
    EXPECT_EQ(buffer.frameLength(), frames);
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_FLOAT_EQ(buffer.channel(0)[i], 2.0f * float(expectedTime + i));
      ASSERT_FLOAT_EQ(buffer.channel(1)[i], 2.0f * (float(expectedTime + i) + 1000.0f));
    }
    expectedTime += frames;  // sample times count on from the start
  }
  // One frame over the maximum is a call error with a message, not a failed render.
  EXPECT_EQ(render(513), ManualRenderingStatus::error);
  EXPECT_EQ(error, "The frame count exceeds the maximum frames to render.");
}

TEST_F(OfflineEngine, FanOutRendersItsSourceOncePerCycle) {
  RampSource ramp;
  auto a = std::make_shared<GainUnit>(1.0f);
  auto b = std::make_shared<GainUnit>(3.0f);
  auto nodeA = std::make_shared<AudioUnitNode>(a), nodeB = std::make_shared<AudioUnitNode>(b);
  auto mix = std::make_shared<MixerNode>();
  // The vector's element type is spelled out because the pointers are of different node types.
  for (auto node : std::vector<std::shared_ptr<AudioNode>>{ramp.node, nodeA, nodeB, mix}) engine.attach(node);
  ASSERT_EQ(engine.connect(ramp.node, {{nodeA, 0}, {nodeB, 0}}, 0, kStereo48k), std::nullopt);
  ASSERT_EQ(engine.connect(nodeA, mix, 0, 0, kStereo48k), std::nullopt);
  ASSERT_EQ(engine.connect(nodeB, mix, 0, 1, kStereo48k), std::nullopt);
  ASSERT_EQ(engine.connect(mix, engine.mainMixerNode(), 0, 0, kStereo48k), std::nullopt);
  enable();
  ASSERT_EQ(engine.start(), std::nullopt);
  // The third block covers frames 128 to 191, so its sample 5 is frame 133 and the mix there is 4
  // * 133 = 532. Had both units worked in one shared buffer, each mixer bus would read 3x and the
  // sum would be 6x.
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_EQ(render(64), ManualRenderingStatus::success);
  // Two readers, yet one render per cycle: a source pulled separately by each unit would count 6.
  EXPECT_EQ(ramp.renders, 3);
  EXPECT_EQ(a->renders, 3);
  EXPECT_EQ(b->renders, 3);
  // Each unit processed its own copy: 1x + 3x of the same input, nobody saw the other's output.
  EXPECT_FLOAT_EQ(buffer.channel(0)[5], 4.0f * float(128 + 5));
}

TEST_F(OfflineEngine, ReportsTheFourStatusesAndCallErrors) {
  auto gain = std::make_shared<GainUnit>();
  RampSource ramp;
  auto unit = std::make_shared<AudioUnitNode>(gain);
  engine.attach(ramp.node);
  engine.attach(unit);
  engine.connect(ramp.node, unit, 0, 0, kStereo48k);
  engine.connect(unit, engine.mainMixerNode(), 0, 0, kStereo48k);

  // Rendering before `enable` is a misuse of the call, so it comes with a message. Below, an
  // engine that is merely not started gives the same status with an empty message, and only
  // `error` tells the two apart.
  EXPECT_EQ(render(64), ManualRenderingStatus::error);
  EXPECT_EQ(error, "The audio engine is not in manual rendering mode.");
  EXPECT_EQ(engine.start(), std::optional<std::string>("The audio engine has no output device."));
  enable();
  EXPECT_EQ(render(64), ManualRenderingStatus::error);  // not started: a status, not a call error
  EXPECT_EQ(error, "");

  ASSERT_EQ(engine.start(), std::nullopt);
  // The unit's status decides the engine's: this code has a status of its own, while
  // kErrUninitialized comes out as the general error.
  gain->status = kErrCannotDoInCurrentContext;
  EXPECT_EQ(render(64), ManualRenderingStatus::cannotDoInCurrentContext);
  gain->status = kErrUninitialized;
  EXPECT_EQ(render(64), ManualRenderingStatus::error);
  // A failed cycle does not stop the engine; once the unit recovers, the next render succeeds
  // without a new start.
  gain->status = kNoErr;
  EXPECT_EQ(render(64), ManualRenderingStatus::success);
}

TEST_F(OfflineEngine, UnitMayRefuseRenderResourcesWithItsMessage) {
  auto gain = std::make_shared<GainUnit>();
  // The refusal has to surface from `start`, in the unit's own words, and leave the engine
  // stopped.
  gain->refuse = true;
  auto unit = std::make_shared<AudioUnitNode>(gain);
  engine.attach(unit);
  engine.connect(unit, engine.mainMixerNode(), 0, 0, kStereo48k);
  enable();
  EXPECT_EQ(engine.start(), std::optional<std::string>("Gain refuses."));
  EXPECT_FALSE(engine.isRunning());
}

TEST_F(OfflineEngine, UnconnectedUnitInputFailsTheCycle) {
  auto unit = std::make_shared<AudioUnitNode>(std::make_shared<GainUnit>());
  engine.attach(unit);
  engine.connect(unit, engine.mainMixerNode(), 0, 0, kStereo48k);
  enable();
  // A unit without input does not keep the engine from starting; the missing connection shows only
  // when a cycle renders.
  ASSERT_EQ(engine.start(), std::nullopt);
  EXPECT_EQ(render(64), ManualRenderingStatus::error);
}

TEST_F(OfflineEngine, ResetReachesEveryUnit) {
  auto gain = std::make_shared<GainUnit>();
  RampSource ramp;
  auto unit = std::make_shared<AudioUnitNode>(gain);
  engine.attach(ramp.node);
  engine.attach(unit);
  engine.connect(ramp.node, unit, 0, 0, kStereo48k);
  engine.connect(unit, engine.mainMixerNode(), 0, 0, kStereo48k);
  enable();
  // Puts a tail into the unit by hand, as if earlier audio had left it there. The ramp's first
  // sample is 0 at any gain, so a first output other than 0 could only come from that tail.
  gain->tail = 0.5f;
  engine.reset();
  EXPECT_EQ(gain->resets, 1);
  ASSERT_EQ(engine.start(), std::nullopt);
  ASSERT_EQ(render(4), ManualRenderingStatus::success);
  EXPECT_FLOAT_EQ(buffer.channel(0)[0], 0.0f);  // no tail left over
}

TEST_F(OfflineEngine, ConnectingAgainReplacesAndDetachRemoves) {
  // The half-frame offset marks the second source: at frame 1 the first alone would give 1.0, the
  // second alone gives 1.5, and both mixed would give 2.5.
  RampSource first(0), second(0.5f);
  engine.attach(first.node);
  engine.attach(second.node);
  engine.connect(first.node, engine.mainMixerNode(), 0, 0, kStereo48k);
  engine.connect(second.node, engine.mainMixerNode(), 0, 0, kStereo48k);  // same bus: replaces
  enable();
  ASSERT_EQ(engine.start(), std::nullopt);
  ASSERT_EQ(render(2), ManualRenderingStatus::success);
  EXPECT_FLOAT_EQ(buffer.channel(0)[1], 1.5f);
  // The replaced source must not merely be inaudible but must not render at all.
  EXPECT_EQ(first.renders, 0);
  engine.stop();
  // Buses count from 0, so kBusCount is the first number that names none. The refused call
  // connects nothing, which the silence after the detach relies on.
  EXPECT_EQ(engine.connect(first.node, engine.mainMixerNode(), 0, MixerNode::kBusCount, kStereo48k),
            std::optional<std::string>("The audio node has no such bus."));
  engine.detach(second.node);
  EXPECT_FALSE(engine.isAttached(*second.node));
  ASSERT_EQ(engine.start(), std::nullopt);
  // A mixer with no input renders silence and succeeds, where a unit with no input fails the
  // cycle.
  ASSERT_EQ(render(2), ManualRenderingStatus::success);
  EXPECT_FLOAT_EQ(buffer.channel(0)[1], 0.0f);  // nothing feeds the mixer any more
}

TEST_F(OfflineEngine, PlayerPlaysItsBufferFromTheStartThenSilence) {
  auto player = std::make_shared<PlayerNode>();
  engine.attach(player);
  engine.connect(player, engine.mainMixerNode(), 0, 0, kStereo48k);
  auto clip = std::make_shared<PcmBuffer>(kStereo48k, 100);
  clip->setFrameLength(100);
  // Values run from 1 to 100, so a 0 in the output can only be silence and any other value names
  // its clip frame.
  for (uint32_t i = 0; i < 100; ++i) clip->channel(0)[i] = clip->channel(1)[i] = float(i + 1);
  player->scheduleBuffer(clip);
  enable();
  ASSERT_EQ(engine.start(), std::nullopt);
  ASSERT_EQ(render(64), ManualRenderingStatus::success);
  EXPECT_FLOAT_EQ(buffer.channel(0)[0], 0.0f);  // not playing yet
  player->play();
  ASSERT_EQ(render(64), ManualRenderingStatus::success);
  EXPECT_FLOAT_EQ(buffer.channel(1)[0], 1.0f);
  EXPECT_FLOAT_EQ(buffer.channel(1)[63], 64.0f);
  // This block starts at clip frame 64. Index 35 is therefore frame 99, the last one with the
  // value 100, and index 36 lies past the end.
  ASSERT_EQ(render(64), ManualRenderingStatus::success);
  EXPECT_FLOAT_EQ(buffer.channel(0)[35], 100.0f);
  EXPECT_FLOAT_EQ(buffer.channel(0)[36], 0.0f);
  player->stop();
  EXPECT_FALSE(player->isPlaying());
}

// Frequency by counting rising zero crossings; level as RMS.
void measure(const float* x, size_t n, double rate, double& frequency, double& rms) {
  size_t crossings = 0, first = 0, last = 0;
  double sum = 0;
  // Starts at 1 because each sample is compared with the one before it; the mean below divides by
  // n - 1 for the same reason, so `n` must be at least 2.
  for (size_t i = 1; i < n; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
    sum += double(x[i]) * x[i];
  }
  // Counts the whole periods between the first and last crossing, one fewer than the crossings: 41
  // crossings spread over 1920 samples at 48000 give 40 * 48000 / 1920 = 1000 Hz. With fewer than
  // two crossings there is no period to measure and the result is 0.
  frequency = crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0;
  rms = std::sqrt(sum / double(n - 1));
}

TEST_F(OfflineEngine, MixerConvertsRateAndMonoToStereo) {
  const double inRate = 44100.0;
  const AudioFormat mono44{inRate, 1};
  auto clip = std::make_shared<PcmBuffer>(mono44, 44100);
  clip->setFrameLength(44100);
  for (uint32_t i = 0; i < 44100; ++i) clip->channel(0)[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / inRate));
  auto player = std::make_shared<PlayerNode>();
  auto converter = std::make_shared<MixerNode>();
  engine.attach(player);
  engine.attach(converter);
  ASSERT_EQ(engine.connect(player, converter, 0, 0, mono44), std::nullopt);
  // The two connections give the mixer mono at 44100 on its input and stereo at 48000 on its
  // output, so it has to change both rate and channel count.
  ASSERT_EQ(engine.connect(converter, engine.mainMixerNode(), 0, 0, kStereo48k), std::nullopt);
  player->scheduleBuffer(clip);
  player->play();
  enable();
  ASSERT_EQ(engine.start(), std::nullopt);
  std::vector<float> left, right;
  // These 40,960 output frames use up about 40960 * 44100 / 48000 = 37,632 of the clip's 44,100
  // frames, so the measured stretch has no silence at its end.
  for (int block = 0; block < 80; ++block) {  // 40,960 frames: within the clip's second
    ASSERT_EQ(render(512), ManualRenderingStatus::success);
    left.insert(left.end(), buffer.channel(0), buffer.channel(0) + 512);
    right.insert(right.end(), buffer.channel(1), buffer.channel(1) + 512);
  }
  const size_t settle = 4800;  // past the resampler's start-up
  double frequency = 0, rms = 0;
  measure(left.data() + settle, left.size() - settle, 48000.0, frequency, rms);
  EXPECT_NEAR(frequency, 1000.0, 1.0);
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354; a wrong gain in the mono to
  // stereo step would show here.
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.005);
  // Exact equality, not nearness: both channels must be the same mono signal.
  EXPECT_EQ(left, right);
}

}  // namespace
}  // namespace ravo::platform

namespace ravo::platform {
namespace {

// The live side: the engine's input node through a unit to its output node, on a simulated
// device whose cycles the test runs.
struct LiveEngine : ::testing::Test {
  // `engine` is only a shorthand for `owned.get()`; a test that replaces `owned` has to set it
  // again.
  std::unique_ptr<AudioEngine> owned = std::make_unique<AudioEngine>();
  AudioEngine* engine = owned.get();
  SimulatedStream stream;
  // Not owned: the factory sets it when the engine asks for a device, and it must not be used
  // after the engine has let that device go.
  SimulatedLiveDevice* device = nullptr;

  void useDevice() {
    // The factory reads `stream` when it runs, not when it is set, so a test may change the script
    // until the engine makes its device.
    engine->setLiveDeviceFactory([this]() -> std::unique_ptr<LiveDevice> {
      auto made = std::make_unique<SimulatedLiveDevice>(stream);
      device = made.get();
      return made;
    });
  }

  // input node → unit → mixer (converting to the output rate) → output node
  void wireThrough(float gain, double inputRate, double outputRate, uint32_t outputChannels = 2) {
    // The unit always runs at 48000 in stereo. `fromDevice` brings the input rate to 48000 and
    // `toDevice` takes 48000 to the output rate; at 48000 on both ends neither has a rate to
    // convert.
    auto unit = std::make_shared<AudioUnitNode>(std::make_shared<GainUnit>(gain));
    auto toDevice = std::make_shared<MixerNode>();
    auto fromDevice = std::make_shared<MixerNode>();
    for (const auto& node : std::vector<std::shared_ptr<AudioNode>>{unit, toDevice, fromDevice}) engine->attach(node);
    ASSERT_EQ(engine->connect(engine->inputNode(), fromDevice, 0, 0, AudioFormat{inputRate, 2}), std::nullopt);
    ASSERT_EQ(engine->connect(fromDevice, unit, 0, 0, kStereo48k), std::nullopt);
    ASSERT_EQ(engine->connect(unit, toDevice, 0, 0, kStereo48k), std::nullopt);
    ASSERT_EQ(engine->connect(toDevice, engine->outputNode(), 0, 0, AudioFormat{outputRate, outputChannels}), std::nullopt);
  }
};

TEST_F(LiveEngine, WithoutADeviceThereAreNoUnitsAndNoLiveStart) {
  EXPECT_EQ(engine->inputUnit(), nullptr);
  EXPECT_EQ(engine->outputUnit(), nullptr);
  EXPECT_EQ(engine->start(), "The audio engine has no output device.");
  EXPECT_FALSE(engine->isRunning());
}

TEST_F(LiveEngine, At48kTheGuitarComesOutInTheSamePeriod) {
  useDevice();
  ASSERT_NE(engine->inputUnit(), nullptr);
  wireThrough(2.0f, 48'000, 48'000);
  ASSERT_EQ(engine->start(), std::nullopt);
  ASSERT_TRUE(engine->isRunning());
  EXPECT_EQ(device->openedInputChannels(), 2u);
  EXPECT_EQ(device->openedOutputChannels(), 2u);
  // A single impulse at frame 300 falls into the second period at 300 - 256 = 44 and comes out as
  // 0.25 * 2 = 0.5. Any added delay would move it off that index.
  device->setInputSignal([](uint64_t frame, int32_t) { return frame == 300 ? 0.25f : 0.0f; });
  ASSERT_TRUE(device->cycle(256));
  ASSERT_TRUE(device->cycle(256));
  const auto& out = device->lastOutput();
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_FLOAT_EQ(out[0][i], i == 300 - 256 ? 0.5f : 0.0f) << i;
    ASSERT_FLOAT_EQ(out[1][i], out[0][i]);
  }
  // Zero says the input node was never asked for more frames than the device had delivered.
  EXPECT_EQ(engine->inputNode()->shortfallFrames(), 0u);
}

TEST_F(LiveEngine, PeriodsLargerThanTheBlockAreRenderedInPieces) {
  useDevice();
  engine->inputUnit();
  wireThrough(1.0f, 48'000, 48'000, 1);
  ASSERT_EQ(engine->start(), std::nullopt);
  // A ramp makes a gap, a repeat or a swap at the seam between two pieces visible as a wrong
  // value. The signal ignores its channel, so folding two equal channels into the mono output
  // leaves it unchanged.
  device->setInputSignal([](uint64_t frame, int32_t) { return float(frame % 1000) / 1000.0f; });
  ASSERT_TRUE(device->cycle(SimulatedLiveDevice::kMaximumFrames));
  const auto& out = device->lastOutput();
  ASSERT_EQ(out.size(), 1u);
  for (uint32_t i = 0; i < SimulatedLiveDevice::kMaximumFrames; ++i) ASSERT_FLOAT_EQ(out[0][i], float(i % 1000) / 1000.0f) << i;
}

// A sine in at one rate comes out at another with its frequency and level, once the converters
// have filled; the input never runs short.
TEST_F(LiveEngine, RateConvertersCarryASineBetweenDeviceRates) {
  struct Case {
    double in, out;
  };
  // The first case converts on both sides between different rates, the second has equal device
  // rates but still passes through 48000, and the third converts on the input side only.
  for (Case c : {Case{44'100, 96'000}, Case{44'100, 44'100}, Case{96'000, 48'000}}) {
    stream.input.rate = c.in;
    stream.output.rate = c.out;
    // Destroys the previous case's engine, so `device` must not be used again until the new
    // engine's factory has set it.
    owned = std::make_unique<AudioEngine>();  // a fresh engine per case, with the case's device
    engine = owned.get();
    useDevice();
    engine->inputUnit();
    wireThrough(1.0f, c.in, c.out);
    ASSERT_EQ(engine->start(), std::nullopt);
    constexpr double kHz = 1000.0;
    device->setInputSignal([c](uint64_t frame, int32_t) {
      // The phase is computed in double and narrowed last, so the sine stays accurate at high
      // frame numbers.
      return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * kHz * double(frame) / c.in));
    });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(device->cycle(256));
    // The converters' first pulls run ahead of the device while their filters fill; after that
    // the input must never run short again, or the guitarist hears clicks.
    const uint64_t warmUpShortfall = engine->inputNode()->shortfallFrames();
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(device->cycle(256));
    // Only the last period is measured, long after the start-up. It holds several full periods of
    // the sine at 48000 and below, and about 2.7 at 96000, enough to meet its peak.
    const auto& out = device->lastOutput()[0];
    float peak = 0;
    int crossings = 0;
    for (uint32_t i = 1; i < 256; ++i) {
      peak = std::max(peak, std::fabs(out[i]));
      if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(peak, 0.5f, 0.02f) << c.in << " → " << c.out;
    // Counts crossings in both directions, two per period: 2 * 1000 * 256 / 96000 is about 5.3, at
    // 44100 it is about 11.6. The window is no whole number of periods, hence the tolerance of
    // 1.5.
    const double expectedCrossings = 2 * kHz * 256 / c.out;
    EXPECT_NEAR(crossings, expectedCrossings, 1.5) << c.in << " → " << c.out;
    EXPECT_EQ(engine->inputNode()->shortfallFrames(), warmUpShortfall) << c.in << " → " << c.out;
    engine->stop();
  }
}

TEST_F(LiveEngine, StopEndsTheCyclesAndConfigurationChangesReachObservers) {
  useDevice();
  engine->inputUnit();
  wireThrough(1.0f, 48'000, 48'000);
  int changes = 0;
  const uint64_t observer = engine->addConfigurationChangeObserver([&] { ++changes; });
  ASSERT_EQ(engine->start(), std::nullopt);
  device->raiseConfigurationChange();
  EXPECT_EQ(changes, 1);
  // The device stops without the engine asking, and `isRunning` has to reflect that at once. The
  // explicit `stop` after it must still be harmless.
  device->halt();
  EXPECT_FALSE(engine->isRunning()) << "a device that stopped by itself";
  engine->stop();
  EXPECT_FALSE(device->cycle(256));
  engine->removeConfigurationChangeObserver(observer);
  // The device outlives `stop` and can still raise a change, so the count staying at 1 proves the
  // removal.
  device->raiseConfigurationChange();
  EXPECT_EQ(changes, 1);
}

TEST_F(LiveEngine, ManualRenderingEndsOnlyWhenAskedAndNeverWhileRunning) {
  useDevice();
  ASSERT_EQ(engine->enableManualRenderingMode(kStereo48k, 512), std::nullopt);
  ASSERT_EQ(engine->start(), std::nullopt);
  // The call returns nothing, so a refusal shows only in the mode staying on; the same call takes
  // effect once the engine is stopped.
  engine->disableManualRenderingMode();
  EXPECT_TRUE(engine->isInManualRenderingMode()) << "refused while running";
  engine->stop();
  engine->disableManualRenderingMode();
  EXPECT_FALSE(engine->isInManualRenderingMode());
}

}  // namespace
}  // namespace ravo::platform
