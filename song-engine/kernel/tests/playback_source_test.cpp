// The playback source: song-position mapping, the count-in click, loop passes with edge fades,
// the range end, and what a stopped or unloaded source plays.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using harness::KernelPtr;
using harness::makeKernel;

// A source whose every frame is distinct, so the output shows which song frame played.
std::vector<float> distinctFrames(int64_t frames, float offset) {
    std::vector<float> v(static_cast<size_t>(frames));
    // The step of 1e-6 is well above the float spacing in this range, so neighbouring frames
    // differ. Over 300,000 frames the tracks run from 0.25 to 0.55 and from -0.5 to -0.2, so a
    // zero in the output is not a plain track sample.
    for (int64_t f = 0; f < frames; ++f) v[f] = offset + static_cast<float>(f) * 1e-6f;
    return v;
}

// Track 0 is loaded, source 1 is left empty and the kernel is not started, so a test sets its
// configuration first and then calls rv_start.
class PlaybackSource : public ::testing::Test {
protected:
    void SetUp() override {
        k = makeKernel(kSong);
        ASSERT_NE(k, nullptr);
        first = distinctFrames(kSong, 0.25f);
        second = distinctFrames(kSong, -0.5f);
        ASSERT_EQ(rv_load(k.get(), 0, first.data(), second.data(), kSong), 1);
    }

    // Renders `frames` frames of source `source` in blocks of `block`, from the current elapsed
    // frame on; records the first channel and, per block, the position the kernel reports.
    std::vector<float> render(int32_t source, int64_t frames, uint32_t block) {
        std::vector<float> out;
        std::vector<float> a(block);
        std::vector<float> b(block);
        while (frames > 0) {
            const uint32_t n = frames < block ? static_cast<uint32_t>(frames) : block;
            rv_source(k.get(), source, n, a.data(), b.data(), static_cast<double>(clock));
            // Source 1 does not advance the kernel's clock, so positions are noted for source 0
            // alone. The reading comes after the block and names the next frame to play.
            if (source == 0) positions.emplace_back(rv_elapsed(k.get()), rv_position(k.get()));
            out.insert(out.end(), a.begin(), a.begin() + n);
            // The clock outlives the call, so a second render continues where the first stopped;
            // the count-in boundary test depends on that.
            clock += n;
            frames -= n;
        }
        return out;
    }

    static constexpr int64_t kSong = 300'000;
    KernelPtr k;
    std::vector<float> first;
    std::vector<float> second;
    int64_t clock = 0;
    std::vector<std::pair<int64_t, int64_t>> positions;  // (elapsed, position) after blocks
};

TEST_F(PlaybackSource, CountInClicksEachBeatAndHoldsThePositionUntilItEnds) {
    // Four beats at 90 beats per minute.
    rv_configure(k.get(), 0, kSong, 0, 0, 1, 128'000, 32'000, 0);
    rv_start(k.get());
    const std::vector<float> out = render(0, 130'000, 1000);
    for (int64_t e = 0; e < 128'000; ++e) {
        // The offset into the current beat: elapsed frame 64,480 gives 480. Each beat clicks for
        // 960 frames and is silent for the remaining 31,040.
        const int64_t g = e % 32'000;
        const float expected = g < 960 ? reference::click(g) : 0.0f;
        ASSERT_EQ(out[e], expected) << "elapsed frame " << e;
    }
    EXPECT_NE(out[480], 0.0f);  // the click is audible, not silence
    for (int64_t e = 128'000; e < 130'000; ++e) ASSERT_EQ(out[e], first[e - 128'000]) << e;
    for (const auto &[elapsed, position] : positions) {
        EXPECT_EQ(position, elapsed < 128'000 ? -1 : elapsed - 128'000) << elapsed;
    }
}

TEST_F(PlaybackSource, PositionBecomesZeroExactlyAtTheEndOfTheCountIn) {
    rv_configure(k.get(), 0, kSong, 0, 0, 1, 128'000, 32'000, 0);
    rv_start(k.get());
    // Stops one frame short of the count-in's end, so the single frame rendered next is what moves
    // the position from -1 to 0.
    render(0, 127'999, 4096);
    EXPECT_EQ(rv_position(k.get()), -1);
    render(0, 1, 1);
    EXPECT_EQ(rv_position(k.get()), 0);
}

TEST_F(PlaybackSource, DryTrackNeitherClicksNorAdvancesTheClock) {
    rv_configure(k.get(), 0, kSong, 0, 0, 1, 2000, 1000, 0);
    rv_start(k.get());
    const std::vector<float> out = render(1, 2100, 512);
    for (int64_t e = 0; e < 2000; ++e) ASSERT_EQ(out[e], 0.0f) << e;  // never loaded: silence
    // Elapsed stays 0 although 2,100 frames were rendered; otherwise playing both sources would
    // advance the clock twice.
    EXPECT_EQ(rv_elapsed(k.get()), 0);
}

TEST_F(PlaybackSource, LoopPassesAreSilentAtTheirEdgesAndFadeOver240Frames) {
    const int64_t loopStart = 10'000;
    const int64_t loopLength = 48'000;
    rv_configure(k.get(), 0, kSong, loopStart, loopStart + loopLength, 2, 0, 0, 0);
    rv_start(k.get());
    // Blocks of 441 do not divide 48,000, so the inner pass edge falls inside a block.
    const std::vector<float> out = render(0, 2 * loopLength + 500, 441);
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t begin = pass * loopLength;
        EXPECT_EQ(out[begin], 0.0f) << pass;
        EXPECT_EQ(out[begin + loopLength - 1], 0.0f) << pass;
        // The fade gain is the distance to the nearer edge over 240: frame 0 gives 0, frame 120
        // gives 0.5 and frame 240 full level. At the other end the last frame has distance 0 and
        // the one before it 1/240.
        EXPECT_EQ(out[begin + 1], first[loopStart + 1] * (1.0f / 240.0f)) << pass;
        EXPECT_EQ(out[begin + 120], first[loopStart + 120] * 0.5f) << pass;
        EXPECT_EQ(out[begin + 240], first[loopStart + 240]) << pass;
        EXPECT_EQ(out[begin + loopLength - 2], first[loopStart + loopLength - 2] * (1.0f / 240.0f)) << pass;
        for (int64_t i = 240; i < loopLength - 240; ++i) {
            ASSERT_EQ(out[begin + i], first[loopStart + i]) << pass << " " << i;
        }
    }
    for (int64_t e = 2 * loopLength; e < 2 * loopLength + 500; ++e) ASSERT_EQ(out[e], 0.0f) << e;
    for (const auto &[elapsed, position] : positions) {
        // After 109 full blocks elapsed is 48,069, which is frame 69 of the second pass, so the
        // position is 10,069.
        const int64_t expected = elapsed < 2 * loopLength ? loopStart + elapsed % loopLength : -1;
        EXPECT_EQ(position, expected) << elapsed;
    }
}

TEST_F(PlaybackSource, LoopWithoutRepeatCountNeverEnds) {
    const int64_t loopLength = 4800;
    rv_configure(k.get(), 0, kSong, 1000, 1000 + loopLength, 0, 0, 0, 0);
    rv_start(k.get());
    const std::vector<float> out = render(0, 40 * loopLength, 4096);
    const int64_t lastPass = 39 * loopLength;
    // Frame 2,000 of a 4,800-frame pass lies clear of both fades, so it must equal the track
    // exactly.
    EXPECT_EQ(out[lastPass + 2000], first[1000 + 2000]);
    EXPECT_EQ(rv_position(k.get()), 1000);  // exactly at the start of the 41st pass
}

TEST_F(PlaybackSource, RangeEndsInSilenceAndThePositionIsMinusOne) {
    rv_configure(k.get(), 100, 300, 0, 0, 1, 0, 0, 0);
    rv_start(k.get());
    const std::vector<float> out = render(0, 250, 96);
    // Unlike a loop pass, the range has no edge fades: the first and the last of its 200 frames
    // play at full level.
    for (int64_t e = 0; e < 200; ++e) ASSERT_EQ(out[e], first[100 + e]) << e;
    for (int64_t e = 200; e < 250; ++e) ASSERT_EQ(out[e], 0.0f) << e;
    EXPECT_EQ(rv_position(k.get()), -1);
}

TEST_F(PlaybackSource, FramesBeyondTheLoadedTrackAreSilent) {
    const std::vector<float> shortTrack(100, 0.75f);
    ASSERT_EQ(rv_load(k.get(), 1, shortTrack.data(), shortTrack.data(), 100), 1);
    rv_start(k.get());
    const std::vector<float> out = render(1, 150, 64);
    for (int64_t e = 0; e < 150; ++e) ASSERT_EQ(out[e], e < 100 ? 0.75f : 0.0f) << e;
}

TEST_F(PlaybackSource, StoppedKernelPlaysSilenceButKeepsTheClock) {
    rv_configure(k.get(), 0, kSong, 0, 0, 1, 2000, 500, 0);
    rv_start(k.get());
    rv_stop(k.get());
    // The 3,000 frames span the count-in and part of the song, so neither clicks nor track may
    // sound after the stop.
    const std::vector<float> out = render(0, 3000, 512);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(rv_elapsed(k.get()), 3000);
}

TEST_F(PlaybackSource, FramesBeforeTheOriginCarryNoClick) {
    rv_configure(k.get(), 0, kSong, 0, 0, 1, 4000, 1000, 0);
    rv_start(k.get());
    std::vector<float> a(100);
    std::vector<float> b(100);
    // The first block after the start sets the origin, here through a processing stage and not
    // through a source.
    rv_process(k.get(), RV_ROLE_POST_TONE, 1, a.data(), b.data(), 1000.0);  // origin 1,000
    rv_source(k.get(), 0, 100, a.data(), b.data(), 950.0);                   // elapsed -50 to 49
    for (int i = 0; i < 50; ++i) EXPECT_EQ(a[i], 0.0f) << i;
    for (int i = 50; i < 100; ++i) EXPECT_EQ(a[i], reference::click(i - 50)) << i;
    EXPECT_EQ(rv_elapsed(k.get()), 50);
}

TEST_F(PlaybackSource, UnknownSourceIndexPlaysSilenceAndLeavesTheClock) {
    rv_start(k.get());
    // Filled with ones so that untouched buffers would fail the test: the kernel has to write
    // silence, not just skip the call.
    std::vector<float> a(64, 1.0f);
    std::vector<float> b(64, 1.0f);
    rv_source(k.get(), 2, 64, a.data(), b.data(), 0.0);
    rv_source(k.get(), -1, 64, a.data(), b.data(), 64.0);
    EXPECT_EQ(a, std::vector<float>(64, 0.0f));
    EXPECT_EQ(b, std::vector<float>(64, 0.0f));
    EXPECT_EQ(rv_elapsed(k.get()), 0);
}

}  // namespace
