// The capture rows: runs of consecutive frames and gaps in rv_read, wrapping around the ring,
// a full ring, and an overflow that ends capture while the clock goes on.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using harness::KernelPtr;
using harness::makeKernel;

// Each test gets a started, recording kernel whose origin is already fixed, so the sample time
// passed to capture is also the elapsed frame that read reports. Frames are written through the
// post-tone stage and come back from the guitar row, with the frame number as sample value, so a
// lost or shifted frame shows up as a wrong value.
class CaptureRing : public ::testing::Test {
protected:
    void SetUp() override {
        // A song of 1000 frames is enough although the tests capture far past it: the rows follow
        // elapsed frames, not positions in the song.
        k = makeKernel(1000);
        ASSERT_NE(k, nullptr);
        rv_start(k.get());
        rv_record(k.get(), 1);
        // Fix the origin at sample time 0 without capturing anything.
        float a = 0.0f;
        float b = 0.0f;
        rv_process(k.get(), -4, 1, &a, &b, 0.0);
    }

    // Writes frames [from, from + frames) to the guitar row; sample values encode the frame.
    void capture(int64_t from, int64_t frames) {
        std::vector<float> a(static_cast<size_t>(frames));
        std::vector<float> b(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) {
            a[i] = static_cast<float>(from + i);
            // The second channel is the negated first, so swapped channels fail the comparison for
            // every frame but 0.
            b[i] = -static_cast<float>(from + i);
        }
        rv_process(k.get(), RV_ROLE_POST_TONE, static_cast<uint32_t>(frames), a.data(), b.data(),
                   static_cast<double>(from));
    }

    struct Run {
        int32_t frames;
        int64_t first;
        bool valuesMatch;
    };

    // firstBefore seeds the variable passed to rv_read, which lets a test see whether an empty
    // read wrote to it. With no frames returned, valuesMatch stays true, so callers must check the
    // frame count as well.
    Run read(uint32_t row, int32_t max, int64_t firstBefore = -77) {
        // The buffers hold at least one sample so that data() is a real pointer for a max of 0 or
        // less; max itself still reaches rv_read unchanged.
        std::vector<float> a(static_cast<size_t>(max > 0 ? max : 1));
        std::vector<float> b(a.size());
        int64_t first = firstBefore;
        const int32_t n = rv_read(k.get(), row, max, a.data(), b.data(), &first);
        bool match = true;
        for (int32_t i = 0; i < n; ++i) {
            match = match && a[i] == static_cast<float>(first + i) &&
                    b[i] == -static_cast<float>(first + i);
        }
        return {n, first, match};
    }

    KernelPtr k;
};

TEST_F(CaptureRing, EmptyRowReturnsNothingAndLeavesTheFirstFrame) {
    const Run run = read(RV_ROW_GUITAR, 100, 1234);
    EXPECT_EQ(run.frames, 0);
    EXPECT_EQ(run.first, 1234);
}

TEST_F(CaptureRing, RefusesUnknownRowsAndEmptyRequests) {
    capture(0, 10);
    EXPECT_EQ(read(4, 10).frames, 0);
    EXPECT_EQ(read(RV_ROW_GUITAR, 0).frames, 0);
    EXPECT_EQ(read(RV_ROW_GUITAR, -5).frames, 0);
    EXPECT_EQ(read(RV_ROW_GUITAR, 100).frames, 10);  // nothing was consumed by the refusals
}

TEST_F(CaptureRing, EachReadReturnsOneRunOfConsecutiveFrames) {
    capture(100, 100);
    // Frames 200 to 299 are never captured. The request for 1000 frames must therefore stop after
    // 100, because a read reports only one first frame for its whole run.
    capture(300, 100);
    const Run first = read(RV_ROW_GUITAR, 1000);
    EXPECT_EQ(first.frames, 100);
    EXPECT_EQ(first.first, 100);
    EXPECT_TRUE(first.valuesMatch);
    const Run second = read(RV_ROW_GUITAR, 1000);
    EXPECT_EQ(second.frames, 100);
    EXPECT_EQ(second.first, 300);
    EXPECT_TRUE(second.valuesMatch);
    EXPECT_EQ(read(RV_ROW_GUITAR, 1000).frames, 0);
}

TEST_F(CaptureRing, ShortReadsContinueWhereTheyStopped) {
    capture(0, 250);
    for (int64_t start : {0, 100, 200}) {
        const Run run = read(RV_ROW_GUITAR, 100);
        EXPECT_EQ(run.first, start);
        // The third read asks for 100 frames but finds only 250 - 200 = 50.
        EXPECT_EQ(run.frames, start == 200 ? 50 : 100);
        EXPECT_TRUE(run.valuesMatch);
    }
}

TEST_F(CaptureRing, RowsAreIndependent) {
    capture(0, 40);
    EXPECT_EQ(read(RV_ROW_DRY, 100).frames, 0);
    EXPECT_EQ(read(RV_ROW_MIX, 100).frames, 0);
    EXPECT_EQ(read(RV_ROW_GUITAR, 100).frames, 40);
}

TEST_F(CaptureRing, FramesWrapAroundTheEndOfTheRing) {
    int64_t next = 0;
    while (next < RV_RING_FRAMES - 50) {
        // The last block is shortened so that the loop ends exactly 50 frames before the end of
        // the ring. Draining after each block leaves the row empty, so the wrapped run is read on
        // its own.
        const int64_t n = std::min<int64_t>(4096, RV_RING_FRAMES - 50 - next);
        capture(next, n);
        next += n;
        while (read(RV_ROW_GUITAR, 4096).frames > 0) {
        }
    }
    capture(next, 100);  // 50 frames before the end of the arrays, 50 after
    const Run run = read(RV_ROW_GUITAR, 1000);
    EXPECT_EQ(run.frames, 100);
    EXPECT_EQ(run.first, next);
    EXPECT_TRUE(run.valuesMatch);
}

TEST_F(CaptureRing, FullRingIsAllowedAndOneFrameMoreOverflows) {
    // The blocks fill the ring exactly only because its size is a multiple of 4096.
    for (int64_t next = 0; next < RV_RING_FRAMES; next += 4096) capture(next, 4096);
    EXPECT_EQ(rv_overflows(k.get()), 0);
    capture(RV_RING_FRAMES, 1);
    EXPECT_EQ(rv_overflows(k.get()), 1);
    EXPECT_EQ(k->recording.load(), 0);
    int64_t total = 0;
    // Frames captured before the overflow stay readable after recording has ended, still in order
    // from frame 0.
    for (Run run = read(RV_ROW_GUITAR, 4096); run.frames > 0; run = read(RV_ROW_GUITAR, 4096)) {
        EXPECT_EQ(run.first, total);
        EXPECT_TRUE(run.valuesMatch);
        total += run.frames;
    }
    EXPECT_EQ(total, RV_RING_FRAMES);
}

TEST_F(CaptureRing, BlockWithoutRoomIsDroppedWhole) {
    capture(0, RV_RING_FRAMES - 10);
    // Ten frames are free and eleven arrive. The write position must not move, which shows that
    // the ten that would fit are not written either.
    capture(RV_RING_FRAMES - 10, 11);
    EXPECT_EQ(rv_overflows(k.get()), 1);
    EXPECT_EQ(k->write_pos[RV_ROW_GUITAR].load(), RV_RING_FRAMES - 10);
}

TEST(CaptureOverflow, EndsCaptureOnEveryRowWhileTheClockAdvances) {
    KernelPtr k = makeKernel(1'000'000);
    rv_start(k.get());
    rv_record(k.get(), 1);
    std::vector<float> a(4096);
    std::vector<float> b(4096);
    int64_t clock = 0;
    // Drain the backing row only; the dry row fills up.
    auto cycle = [&](uint32_t n) {
        // Source 0 drives the elapsed clock and fills the backing row; the input stage fills the
        // dry row.
        rv_source(k.get(), 0, n, a.data(), b.data(), static_cast<double>(clock));
        rv_process(k.get(), RV_ROLE_INPUT, n, a.data(), b.data(), static_cast<double>(clock));
        clock += n;
        while (rv_read(k.get(), RV_ROW_BACKING, 4096, a.data(), b.data(), nullptr) > 0) {
        }
    };
    while (clock + 4096 <= RV_RING_FRAMES) cycle(4096);
    ASSERT_EQ(clock, RV_RING_FRAMES);
    EXPECT_EQ(rv_overflows(k.get()), 0);
    cycle(4096);  // the dry row has no room for this block
    EXPECT_EQ(rv_overflows(k.get()), 1);
    EXPECT_EQ(k->recording.load(), 0);
    // Taken after the overflowing cycle, since source 0 runs before the input stage there and can
    // still add its block to the backing row.
    const int64_t backingWritten = k->write_pos[RV_ROW_BACKING].load();
    for (int i = 0; i < 10; ++i) cycle(4096);
    // Eleven blocks follow the full ring: the one that overflowed and the ten after it.
    EXPECT_EQ(rv_elapsed(k.get()), RV_RING_FRAMES + 11 * 4096);
    EXPECT_EQ(k->write_pos[RV_ROW_BACKING].load(), backingWritten);
    // Write positions count frames since the start and do not wrap, so a full, unread row stands
    // at RV_RING_FRAMES.
    EXPECT_EQ(k->write_pos[RV_ROW_DRY].load(), RV_RING_FRAMES);
}

}  // namespace
