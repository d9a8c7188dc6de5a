// The render loop in process, with a scripted renderer: block sizes, the retry allowance over the
// whole conversion, statuses that end it, library failures passed on, the finiteness check and
// the peak.
#include "render_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace ravo::trackprep {
namespace {

// Answers with the scripted statuses first, then success. A successful block holds a ramp whose
// largest magnitude is `level`, on channel 1 negated, with an optional bad sample.
class ScriptedRenderer final : public BlockRenderer {
public:
  std::deque<RenderResult> script;
  float level = 0.5f;
  int badBlock = -1;  // the index of the successful block that holds `badSample`
  uint32_t badChannel = 0;
  float badSample = 0;
  // The frame count of each call in order, including calls answered with a refusal.
  std::vector<uint32_t> requested;

  RenderResult render(uint32_t frames, platform::PcmBuffer& into) override {
    requested.push_back(frames);
    if (!script.empty()) {
      RenderResult next = script.front();
      script.pop_front();
      // A scripted plain success falls through and fills the buffer below. Any other answer,
      // including a success that carries a library failure, goes back with the buffer untouched.
      if (next.status != RenderStatus::success || next.thrown) return next;
    }
    for (uint32_t i = 0; i < frames; ++i) {
      // The ramp ends exactly on `level`: the last sample has i + 1 equal to frames.
      const float value = level * float(i + 1) / float(frames);
      into.channel(0)[i] = value;
      into.channel(1)[i] = -value;
    }
    // Refused calls return before this line, so `badBlock` counts successful blocks from 0 however
    // many retries come between them.
    if (blocks_++ == badBlock) into.channel(badChannel)[frames / 2] = badSample;
    into.setFrameLength(frames);
    return {};
  }

private:
  int blocks_ = 0;
};

// Stands in for the output file and counts what it accepts. With `failWith` set it refuses before
// counting, so the totals cover accepted blocks alone.
class CountingSink final : public BlockSink {
public:
  int64_t frames = 0;
  int blocks = 0;
  std::optional<std::string> failWith;
  std::optional<std::string> append(const platform::PcmBuffer& buffer) override {
    if (failWith) return failWith;
    frames += buffer.frameLength();
    ++blocks;
    return std::nullopt;
  }
};

// The full texts are spelled out here, so a change in the wording of either failure shows up as a
// failed test.
const std::string kConversionFailed = "ConversionFailure(message: \"Track conversion failed.\")";
const std::string kNonFinite = "ConversionFailure(message: \"Non-finite audio.\")";

RenderResult status(RenderStatus s) { return {s, std::nullopt}; }

TEST(RenderLoopTest, AsksForFullBlocksThenTheRemainderAndWritesExactlyTheTarget) {
  ScriptedRenderer renderer;
  CountingSink sink;
  // Three full blocks and a remainder of 100 frames, so the last request has to be shorter than
  // the others.
  const int64_t target = 3 * int64_t(kRenderBlockFrames) + 100;
  auto totals = renderTrack(renderer, sink, target);
  ASSERT_TRUE(totals) << totals.error();
  EXPECT_EQ(totals.value().frames, target);
  EXPECT_EQ(sink.frames, target);
  EXPECT_EQ(renderer.requested, (std::vector<uint32_t>{kRenderBlockFrames, kRenderBlockFrames, kRenderBlockFrames, 100}));
  EXPECT_FLOAT_EQ(totals.value().peak, renderer.level);
}

TEST(RenderLoopTest, RetryAllowanceCoversTheWholeConversion) {
  struct Case {
    const char* name;
    std::vector<int> retriesBeforeBlock;  // "cannot render now" answers before each block
    bool succeeds;
  };
  // The allowance ends between 100 and 101 retries. The spread cases add up to the same sums, 40 +
  // 30 + 30 = 100 and 50 + 0 + 51 = 101, so a count that started again after each block would
  // wrongly let the last case through.
  const Case cases[] = {
      {"none", {0, 0, 0}, true},
      {"all 100 at once", {100, 0, 0}, true},
      {"100 spread over the blocks", {40, 30, 30}, true},
      {"101 at once", {101, 0, 0}, false},
      {"101 spread over the blocks: the count is never reset", {50, 0, 51}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRenderer renderer;
    for (int retries : c.retriesBeforeBlock) {
      for (int i = 0; i < retries; ++i) renderer.script.push_back(status(RenderStatus::cannotRenderNow));
      // The success entry closes the group of refusals; without it the retries meant for the next
      // block would run on from this one.
      renderer.script.push_back(status(RenderStatus::success));
    }
    CountingSink sink;
    // One full block for each entry of the case, so the script and the target end together.
    const int64_t target = int64_t(c.retriesBeforeBlock.size()) * kRenderBlockFrames;
    auto totals = renderTrack(renderer, sink, target);
    EXPECT_EQ(totals.ok(), c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(sink.frames, target);
    } else {
      EXPECT_EQ(totals.error(), kConversionFailed);
    }
  }
}

TEST(RenderLoopTest, OtherStatusesAndLibraryFailuresEndTheConversion) {
  struct Case {
    const char* name;
    RenderStatus status;
    const char* thrown;  // null when no library failure comes with the status
    std::string expected;
  };
  const Case cases[] = {
      {"error", RenderStatus::error, nullptr, kConversionFailed},
      {"insufficient data", RenderStatus::insufficientData, nullptr, kConversionFailed},
      {"a library failure", RenderStatus::error, "System error : Input/output error.", "System error : Input/output error."},
      {"a library failure with a success status", RenderStatus::success, "decoder broke", "decoder broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRenderer renderer;
    RenderResult answer{c.status, std::nullopt};
    if (c.thrown) answer.thrown = c.thrown;
    // One good block comes first, which shows that the failure ends a conversion already under
    // way.
    renderer.script = {status(RenderStatus::success), answer};
    CountingSink sink;
    // The target is longer than the script, and the renderer succeeds once its script is empty. A
    // loop that ignored the failing answer would therefore reach the target and be caught by the
    // next check.
    auto totals = renderTrack(renderer, sink, 4 * int64_t(kRenderBlockFrames));
    ASSERT_FALSE(totals);
    EXPECT_EQ(totals.error(), c.expected);
    EXPECT_EQ(sink.blocks, 1);  // the block before the failure, and nothing after it
  }
}

TEST(RenderLoopTest, NonFiniteSamplesFailBeforeTheirBlockIsWritten) {
  struct Case {
    const char* name;
    uint32_t channel;
    float sample;
  };
  const Case cases[] = {
      {"NaN on the left", 0, std::numeric_limits<float>::quiet_NaN()},
      {"NaN on the right", 1, std::numeric_limits<float>::quiet_NaN()},
      {"infinity", 1, std::numeric_limits<float>::infinity()},
      {"negative infinity", 0, -std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRenderer renderer;
    // Index 2 is the third block, so two good blocks reach the sink and the bad one must not. The
    // target of five leaves further blocks that would be written if the loop went on.
    renderer.badBlock = 2;
    renderer.badChannel = c.channel;
    renderer.badSample = c.sample;
    CountingSink sink;
    auto totals = renderTrack(renderer, sink, 5 * int64_t(kRenderBlockFrames));
    ASSERT_FALSE(totals);
    EXPECT_EQ(totals.error(), kNonFinite);
    EXPECT_EQ(sink.blocks, 2);
  }
}

TEST(RenderLoopTest, PeakCoversBothChannelsAndAWriteFailureIsPassedOn) {
  ScriptedRenderer renderer;
  // The ramp peaks at 0.5, so 0.9 can come only from this one sample. Finding it takes a look at
  // the right channel, at magnitudes rather than signed values, and at a block that is neither
  // first nor last.
  renderer.badBlock = 1;
  renderer.badChannel = 1;
  renderer.badSample = -0.9f;  // the loudest sample, negative, on the right
  CountingSink sink;
  auto totals = renderTrack(renderer, sink, 3 * int64_t(kRenderBlockFrames));
  ASSERT_TRUE(totals);
  EXPECT_FLOAT_EQ(totals.value().peak, 0.9f);

  CountingSink failing;
  failing.failWith = "System error : No space left on device.";
  ScriptedRenderer again;
  // The sink refuses the first block it is given, and its text has to come back unchanged.
  auto failed = renderTrack(again, failing, 2 * int64_t(kRenderBlockFrames));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), *failing.failWith);
}

}  // namespace
}  // namespace ravo::trackprep
