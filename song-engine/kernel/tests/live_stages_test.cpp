// The processing stages: input selection and its guard, the final stage's guard, limiter and
// monitor level, pass-through roles, and what a stopped kernel outputs.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using harness::KernelPtr;
using harness::makeKernel;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each test gets a kernel that is not yet started. A test has to call start() before the stages
// carry sound, because a stopped kernel outputs silence.
class LiveStages : public ::testing::Test {
protected:
    // The table tests also call this by hand for each row, so that the clip count, the overflow
    // state and the captured rows of one case cannot leak into the next.
    void SetUp() override {
        k = makeKernel(100'000);
        ASSERT_NE(k, nullptr);
    }

    void start(int32_t inputChannel = 0) {
        rv_configure(k.get(), 0, 100'000, 0, 0, 1, 0, 0, inputChannel);
        rv_start(k.get());
        rv_record(k.get(), 1);
    }

    // Runs one stage over the given frames at sample time `time`; returns the two channels.
    std::pair<std::vector<float>, std::vector<float>> process(int32_t role, std::vector<float> a,
                                                              std::vector<float> b,
                                                              double time = 0.0) {
        // The kernel works in place on the by-value copies, which are then returned. The frame
        // count comes from a alone, so b must be at least as long.
        rv_process(k.get(), role, static_cast<uint32_t>(a.size()), a.data(), b.data(), time);
        return {a, b};
    }

    std::pair<std::vector<float>, std::vector<float>> readRow(uint32_t row) {
        std::vector<float> a(4096);
        std::vector<float> b(4096);
        int64_t first = 0;
        const int32_t n = rv_read(k.get(), row, 4096, a.data(), b.data(), &first);
        a.resize(static_cast<size_t>(n));
        b.resize(static_cast<size_t>(n));
        return {a, b};
    }

    KernelPtr k;
};

TEST_F(LiveStages, InputStageTakesTheChosenChannelAndSilencesNonFiniteSamples) {
    struct Case {
        int32_t channel;
        float first;
        float second;
        float expected;
    };
    // Channel 0 takes the first sample, and both 1 and 7 take the second. A NaN matters only on
    // the chosen channel: {0, 0.5, NaN} still gives 0.5. The 1.5 case shows that this stage guards
    // but does not limit.
    const Case cases[] = {{0, 0.3f, -0.2f, 0.3f},  {1, 0.3f, -0.2f, -0.2f}, {7, 0.3f, -0.2f, -0.2f},
                          {0, kNaN, 0.5f, 0.0f},   {1, 0.5f, kNaN, 0.0f},    {0, 0.5f, kNaN, 0.5f},
                          {0, -kInf, 0.5f, 0.0f},  {1, 0.1f, kInf, 0.0f},    {0, 1.5f, 0.0f, 1.5f}};
    for (const Case &c : cases) {
        SetUp();
        start(c.channel);
        const auto [a, b] = process(RV_ROLE_INPUT, {c.first, c.first}, {c.second, c.second});
        EXPECT_EQ(a, (std::vector<float>{c.expected, c.expected})) << c.channel << " " << c.first;
        EXPECT_EQ(b, a);
        EXPECT_EQ(readRow(RV_ROW_DRY).first, a);
        EXPECT_EQ(rv_overflows(k.get()), 0);  // a bad input sample is not an output fault
    }
}

TEST_F(LiveStages, FinalStageCountsOneClipPerFrameAndClampsBothSamples) {
    struct Case {
        float first;
        float second;
        float limitedFirst;
        float limitedSecond;
        int64_t clips;
        int32_t overflow;
    };
    // The limit is 0.95, and reaching it exactly is no clip. In {-0.951, 0.999} both samples
    // exceed it, yet the frame counts once. One non-finite sample silences both channels, and
    // {2.0, inf} raises the overflow without counting a clip.
    const Case cases[] = {
        {0.96f, 0.1f, 0.95f, 0.1f, 1, 0},      {-0.951f, 0.999f, -0.95f, 0.95f, 1, 0},
        {0.95f, -0.95f, 0.95f, -0.95f, 0, 0},  {0.5f, -3.0f, 0.5f, -0.95f, 1, 0},
        {kNaN, 0.5f, 0.0f, 0.0f, 0, 1},        {2.0f, kInf, 0.0f, 0.0f, 0, 1},
        {-kInf, -kInf, 0.0f, 0.0f, 0, 1},      {0.0f, 0.0f, 0.0f, 0.0f, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        start();
        rv_monitor(k.get(), 0.5f);
        const auto [a, b] = process(RV_ROLE_FINAL, {c.first}, {c.second});
        EXPECT_EQ(rv_clips(k.get()), c.clips) << c.first << " " << c.second;
        EXPECT_EQ(rv_overflows(k.get()), c.overflow) << c.first << " " << c.second;
        // The mix row is taken after the limiter but before the monitor level: for 0.96 it holds
        // 0.95 while the output is 0.475. Scaling first would give 0.48 and hide the clip.
        const auto [mixA, mixB] = readRow(RV_ROW_MIX);
        EXPECT_EQ(mixA, std::vector<float>{c.limitedFirst});
        EXPECT_EQ(mixB, std::vector<float>{c.limitedSecond});
        EXPECT_EQ(a, std::vector<float>{c.limitedFirst * 0.5f});
        EXPECT_EQ(b, std::vector<float>{c.limitedSecond * 0.5f});
    }
}

TEST_F(LiveStages, ClipCountAccumulatesOverFramesAndBlocks) {
    start();
    // Frames 0, 2 and 3 exceed the limit and frame 1 does not, which gives 3. The next block
    // starts at sample time 4.0 because this one spans four frames.
    process(RV_ROLE_FINAL, {0.99f, 0.2f, -1.0f, 0.96f}, {0.99f, 0.2f, 0.0f, 0.0f}, 0.0);
    EXPECT_EQ(rv_clips(k.get()), 3);
    process(RV_ROLE_FINAL, {0.1f, 5.0f}, {0.1f, 0.0f}, 4.0);
    EXPECT_EQ(rv_clips(k.get()), 4);
    rv_start(k.get());
    EXPECT_EQ(rv_clips(k.get()), 0);
}

TEST_F(LiveStages, SilentMonitorStillCapturesTheFullMix) {
    start();
    rv_monitor(k.get(), 0.0f);
    const auto [a, b] = process(RV_ROLE_FINAL, {0.5f, -0.25f, 1.0f}, {0.1f, 0.2f, 0.3f});
    EXPECT_EQ(a, std::vector<float>(3, 0.0f));
    EXPECT_EQ(b, std::vector<float>(3, 0.0f));
    const auto [mixA, mixB] = readRow(RV_ROW_MIX);
    EXPECT_EQ(mixA, (std::vector<float>{0.5f, -0.25f, 0.95f}));
    EXPECT_EQ(mixB, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST_F(LiveStages, MonitorLevelScalesTheOutputFromTheNextBlock) {
    start();
    process(RV_ROLE_FINAL, {0.5f}, {0.5f}, 0.0);  // default level 0.1
    rv_monitor(k.get(), 0.25f);
    const auto [a, b] = process(RV_ROLE_FINAL, {0.5f, 0.8f}, {-0.4f, 0.0f}, 1.0);
    EXPECT_EQ(a, (std::vector<float>{0.5f * 0.25f, 0.8f * 0.25f}));
    EXPECT_EQ(b, (std::vector<float>{-0.4f * 0.25f, 0.0f}));
}

TEST_F(LiveStages, PostToneStagePassesAudioThroughAndCapturesIt) {
    start();
    const std::vector<float> a{0.1f, kNaN, 2.0f};
    const std::vector<float> b{-0.3f, 0.0f, kInf};
    // The stage neither limits nor guards: NaN, 2.0 and infinity come out as they went in. The NaN
    // needs sameSample below, since it never compares equal to itself.
    const auto [outA, outB] = process(RV_ROLE_POST_TONE, a, b);
    EXPECT_TRUE(harness::sameSample(outA[1], kNaN));
    EXPECT_EQ(outA[2], 2.0f);
    EXPECT_EQ(outB, b);
    const auto [rowA, rowB] = readRow(RV_ROW_GUITAR);
    ASSERT_EQ(rowA.size(), 3u);
    EXPECT_EQ(rowA[2], 2.0f);
    EXPECT_EQ(rowB, b);
}

TEST_F(LiveStages, RolesOutsideTheStagesPassThroughOrFallSilent) {
    start();
    // Roles without a stage behave in two ways here: -4 leaves the buffers as they were, while 9
    // clears them.
    const auto [passA, passB] = process(-4, {0.4f, -0.4f}, {0.2f, 0.1f});
    EXPECT_EQ(passA, (std::vector<float>{0.4f, -0.4f}));
    EXPECT_EQ(passB, (std::vector<float>{0.2f, 0.1f}));
    const auto [silentA, silentB] = process(9, {0.4f, -0.4f}, {0.2f, 0.1f});
    EXPECT_EQ(silentA, (std::vector<float>{0.0f, -0.0f}));
    EXPECT_EQ(silentB, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(LiveStages, StoppedKernelSilencesEveryStageAndCapturesNothing) {
    rv_record(k.get(), 1);
    for (int32_t role : {int32_t{RV_ROLE_INPUT}, int32_t{RV_ROLE_POST_TONE}, int32_t{RV_ROLE_FINAL}, 0, 3, -4}) {
        // The NaN input shows that silence is written outright, as multiplying by zero would leave
        // a NaN. Role -4 is silenced too, though it passes audio through while the kernel runs.
        const auto [a, b] = process(role, {0.3f, kNaN}, {0.2f, 0.9f});
        EXPECT_EQ(a, std::vector<float>(2, 0.0f)) << role;
        EXPECT_EQ(b, std::vector<float>(2, 0.0f)) << role;
    }
    for (uint32_t row = 0; row < 4; ++row) EXPECT_TRUE(readRow(row).first.empty()) << row;
}

// Channel buffers that overlap are processed frame by frame in order; the grouped loops must
// not change that result.
TEST_F(LiveStages, OverlappingChannelBuffersFollowTheFrameByFrameRule) {
    rv_cue(k.get(), 0, 0, 1);
    rv_cue(k.get(), 1, 100, 2);
    start();
    rv_monitor(k.get(), 0.3f);
    const int32_t frames = 600;
    // One extra sample is needed because the second channel is the first shifted by one: frame i
    // covers memory[i] and memory[i + 1].
    std::vector<float> original(frames + 1);
    for (int32_t i = 0; i <= frames; ++i) original[i] = harness::signal(9, 0, i, false);

    std::vector<float> memory = original;
    rv_process(k.get(), 2, frames, memory.data(), memory.data() + 1, 0.0);
    std::vector<float> expected = original;
    for (int32_t i = 0; i < frames; ++i) {
        const float g = reference::gain({0, 100'000, 0, 0, 1, 0, 0, 0, 0, {0, 100}, {1, 2}}, 0, 2, i);
        expected[i] *= g;
        // Sample i + 1 is the second of frame i and then the first of frame i + 1, so it is
        // multiplied by both frames' gains in that order.
        expected[i + 1] *= g;
    }
    EXPECT_EQ(memory, expected);

    memory = original;
    rv_process(k.get(), RV_ROLE_FINAL, frames, memory.data(), memory.data() + 1, 0.0);
    expected = original;
    for (int32_t i = 0; i < frames; ++i) {
        const reference::FinalFrame f = reference::finalFrame(expected[i], expected[i + 1]);
        expected[i] = f.first;
        expected[i + 1] = f.second;
    }
    // The monitor level needs its own pass after the whole block is limited. Merged into the loop
    // above, frame i + 1 would limit a sample that is already scaled. Inner samples are scaled
    // twice, by 0.3 * 0.3, and the two outer ones once.
    for (int32_t i = 0; i < frames; ++i) {
        expected[i] *= 0.3f;
        expected[i + 1] *= 0.3f;
    }
    EXPECT_EQ(memory, expected);
}

}  // namespace
