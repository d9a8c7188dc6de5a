/*
 * Renders single periods through a ClockStage joined to a real kernel, and compares the samples
 * and status codes that come back. The fixture owns both, along with two caller buffers; a test
 * hands the kernel to the stage, picks a role, starts the kernel through play and then calls
 * render, which pulls its input from a generated ramp. Without play the kernel stays stopped,
 * which the silence test relies on. The last two tests render nothing: one checks which formats
 * and period sizes are accepted, the other that a registry hands out the stage under its
 * description.
 */
#include "clock_stage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ravo::song {
namespace {

using namespace platform;

struct KernelDeleter {
  void operator()(rv_kernel* k) const { rv_destroy(k); }
};

// Input: left = frame index, right = -(frame index) - 1.
OSStatus rampInput(void*, RenderFlags&, const RenderTimestamp& time, uint32_t frames, uint32_t, AudioBufferList& out) {
  // Frame 100 gives 0.1 on the left and -0.6 on the right. The 0.5 offset keeps the sides apart
  // even at frame 0, so a swapped or copied channel shows.
  for (uint32_t i = 0; i < frames; ++i) {
    out.buffers[0].data[i] = 0.001f * float(time.sampleTime + i);
    out.buffers[1].data[i] = -0.001f * float(time.sampleTime + i) - 0.5f;
  }
  return kNoErr;
}

OSStatus failingInput(void*, RenderFlags&, const RenderTimestamp&, uint32_t, uint32_t, AudioBufferList&) {
  return -50;
}

struct ClockStageTest : ::testing::Test {
  ClockStage stage;
  std::unique_ptr<rv_kernel, KernelDeleter> kernel{rv_create(48000)};
  // One frame longer than the capacity, so the oversized render still has real memory behind it.
  // The 7.0 fill tells an untouched buffer from a silenced one.
  std::vector<float> left = std::vector<float>(kStageCapacity + 1, 7.0f);
  std::vector<float> right = std::vector<float>(kStageCapacity + 1, 7.0f);
  RenderFlags flags;

  // With callerMemory false the list carries null pointers and the stage has to supply its own;
  // the list is copied to rendered so a test can follow them. The time is 0 on each call, so the
  // ramp starts at 0.
  OSStatus render(uint32_t frames, PullInput pull = PullInput{&rampInput, nullptr}, bool callerMemory = true) {
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0].data = callerMemory ? left.data() : nullptr;
    list.buffers[1].data = callerMemory ? right.data() : nullptr;
    OSStatus status = stage.render(flags, RenderTimestamp{0}, frames, list, pull);
    rendered = list;
    return status;
  }

  void play(int32_t inputChannel) {
    rv_configure(kernel.get(), 0, 48000, 0, 0, 1, 0, 24000, inputChannel);
    rv_start(kernel.get());
  }

  AudioBufferList rendered;
};

TEST_F(ClockStageTest, WithoutKernelReportsUninitializedAndLeavesBuffersAlone) {
  EXPECT_EQ(render(64), kErrUninitialized);
  EXPECT_EQ(left[0], 7.0f);
  EXPECT_EQ(right[63], 7.0f);
}

TEST_F(ClockStageTest, RefusesWhatItCannotServe) {
  stage.setKernel(kernel.get());
  EXPECT_EQ(render(kStageCapacity + 1), kErrUninitialized);
  EXPECT_EQ(render(64, PullInput{}), kErrUninitialized);
  EXPECT_EQ(render(64, PullInput{&failingInput, nullptr}), -50);  // the pull's own status
  AudioBufferList mono;
  mono.numberBuffers = 1;
  mono.buffers[0].data = left.data();
  EXPECT_EQ(stage.render(flags, RenderTimestamp{0}, 64, mono, PullInput{&rampInput, nullptr}), kErrFormatNotSupported);
}

TEST_F(ClockStageTest, PostToneStagePassesAudioThroughAtFullCapacity) {
  stage.setKernel(kernel.get());
  stage.setRole(RV_ROLE_POST_TONE);
  play(0);
  ASSERT_EQ(render(kStageCapacity), kNoErr);
  for (uint32_t i = 0; i < kStageCapacity; i += 511) {
    EXPECT_FLOAT_EQ(left[i], 0.001f * float(i));
    EXPECT_FLOAT_EQ(right[i], -0.001f * float(i) - 0.5f);
  }
}

TEST_F(ClockStageTest, InputStageTakesTheChosenChannelOnBothSides) {
  stage.setKernel(kernel.get());
  stage.setRole(RV_ROLE_INPUT);
  play(1);
  // Channel 1 is the ramp's right side, so both outputs should carry it: -0.6 at frame 100, where
  // channel 0 would give 0.1.
  ASSERT_EQ(render(256, PullInput{&rampInput, nullptr}, false), kNoErr);  // the stage's own memory
  for (uint32_t i = 0; i < 256; i += 17) {
    EXPECT_FLOAT_EQ(rendered.buffers[0].data[i], -0.001f * float(i) - 0.5f);
    EXPECT_FLOAT_EQ(rendered.buffers[1].data[i], -0.001f * float(i) - 0.5f);
  }
}

TEST_F(ClockStageTest, EveryRoleIsSilentWhileTheKernelIsStopped) {
  stage.setKernel(kernel.get());
  for (int32_t role : {int32_t(RV_ROLE_INPUT), int32_t(RV_ROLE_POST_TONE), int32_t(RV_ROLE_FINAL), 0, 3}) {
    stage.setRole(role);
    ASSERT_EQ(render(128), kNoErr);
    for (uint32_t i = 0; i < 128; ++i) {
      ASSERT_EQ(left[i], 0.0f) << role;
      ASSERT_EQ(right[i], 0.0f) << role;
    }
  }
}

TEST_F(ClockStageTest, RenderResourcesNeedStereo48kAndAtMost4096Frames) {
  struct Case {
    AudioFormat input, output;
    uint32_t maximumFrames;
    std::optional<std::string> expected;
  };
  // A refused case differs from the accepted first one in a single property. The setters take
  // these formats without complaint; the refusal comes from allocateRenderResources.
  const Case cases[] = {
      {kStereo48k, kStereo48k, 4096, std::nullopt},
      {kStereo48k, kStereo48k, 4097, kStageCapacityMessage},
      {{48000.0, 1}, kStereo48k, 512, kStageFormatMessage},
      {kStereo48k, {48000.0, 1}, 512, kStageFormatMessage},
      {{44100.0, 2}, kStereo48k, 512, kStageFormatMessage},
      {kStereo48k, {44100.0, 2}, 512, kStageFormatMessage},
  };
  for (const auto& c : cases) {
    ClockStage unit;
    ASSERT_EQ(unit.setInputFormat(c.input), std::nullopt);
    ASSERT_EQ(unit.setOutputFormat(c.output), std::nullopt);
    unit.setMaximumFramesToRender(c.maximumFrames);
    EXPECT_EQ(unit.allocateRenderResources(), c.expected) << c.maximumFrames;
  }
}

TEST(ClockStageRegistration, IsFoundUnderItsDescription) {
  // The folder does not exist, so what findNext returns comes from the registration call.
  ComponentRegistry registry("/nonexistent");
  registerClockStage(registry);
  auto found = registry.findNext(stageDescription);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Ravo:Clock Stage");
  EXPECT_EQ(found->version, 1u);
  EXPECT_EQ(stageDescription.type, 0x61756678u);
  auto unit = found->factory();
  EXPECT_NE(dynamic_cast<ClockStage*>(unit.get()), nullptr);
}

}  // namespace
}  // namespace ravo::song
