// Tone-slot gains: crossfades at cues, silence before the guitar and during the count-in, loop
// wraps, and manual overrides inside and across loop passes.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using harness::KernelPtr;
using harness::makeKernel;

std::array<float, 4> gains(const rv_kernel *k, int64_t elapsed) {
    return {rv_gain(k, 0, elapsed), rv_gain(k, 1, elapsed), rv_gain(k, 2, elapsed),
            rv_gain(k, 3, elapsed)};
}

class ToneGain : public ::testing::Test {
protected:
    void configure(const reference::Config &c) {
        cfg = c;
        k = makeKernel(200'000);
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(harness::apply(k.get(), cfg));
        rv_start(k.get());
    }

    // Advances the clock to `elapsed` and asks for `slot`, as a "tone" request would.
    int64_t requestAt(int64_t elapsed, uint32_t slot) {
        std::vector<float> a(4096);
        std::vector<float> b(4096);
        while (rendered < elapsed) {
            const auto n = static_cast<uint32_t>(std::min<int64_t>(4096, elapsed - rendered));
            rv_source(k.get(), 0, n, a.data(), b.data(), static_cast<double>(rendered));
            rendered += n;
        }
        return rv_override(k.get(), slot);
    }

    reference::Config cfg;
    KernelPtr k;
    int64_t rendered = 0;
};

using Gains = std::array<float, 4>;

TEST_F(ToneGain, CueCrossfadesOver480Frames) {
    configure({0, 200'000, 0, 0, 1, 0, 0, 0, 0, {0, 48'000}, {0, 1}});
    EXPECT_EQ(gains(k.get(), 0), (Gains{1, 0, 0, 0}));
    EXPECT_EQ(gains(k.get(), 47'999), (Gains{1, 0, 0, 0}));
    EXPECT_EQ(gains(k.get(), 48'000), (Gains{1, 0, 0, 0}));
    EXPECT_EQ(gains(k.get(), 48'001), (Gains{1.0f - 1.0f / 480.0f, 1.0f / 480.0f, 0, 0}));
    EXPECT_EQ(gains(k.get(), 48'240), (Gains{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(gains(k.get(), 48'479), (Gains{1.0f - 479.0f / 480.0f, 479.0f / 480.0f, 0, 0}));
    EXPECT_EQ(gains(k.get(), 48'480), (Gains{0, 1, 0, 0}));
    EXPECT_EQ(gains(k.get(), 150'000), (Gains{0, 1, 0, 0}));
}

TEST_F(ToneGain, SilentBeforeTheGuitarDuringCountInAndAfterTheRange) {
    configure({1000, 60'000, 0, 0, 1, 96'000, 24'000, 100'000, 0, {0}, {2}});
    for (int64_t b : {int64_t{-5}, int64_t{0}, int64_t{50'000}, int64_t{96'000}, int64_t{99'999}}) {
        EXPECT_EQ(gains(k.get(), b), (Gains{0, 0, 0, 0})) << b;
    }
    EXPECT_EQ(gains(k.get(), 100'000), (Gains{0, 0, 1, 0}));
    EXPECT_EQ(gains(k.get(), 96'000 + 58'999), (Gains{0, 0, 1, 0}));
    EXPECT_EQ(gains(k.get(), 96'000 + 59'000), (Gains{0, 0, 0, 0}));  // range ended
    EXPECT_EQ(rv_gain(k.get(), 4, 100'000), 0.0f);
    EXPECT_EQ(rv_gain(k.get(), -1, 100'000), 0.0f);
}

TEST_F(ToneGain, SongWithoutCuesKeepsEverySlotSilent) {
    configure({0, 200'000, 0, 0, 1, 0, 0, 0, 0, {}, {}});
    EXPECT_EQ(gains(k.get(), 10'000), (Gains{0, 0, 0, 0}));
}

TEST_F(ToneGain, LoopWrapFadesFromTheSlotThatEndedThePass) {
    // Loop 1,000 to 6,000; slot 2 sounds at the end of each pass, slot 0 at its start.
    configure({0, 200'000, 1000, 6000, 3, 0, 0, 0, 0, {0, 3000, 5500}, {0, 1, 2}});
    EXPECT_EQ(gains(k.get(), 0), (Gains{1, 0, 0, 0}));  // first pass: no wrap
    EXPECT_EQ(gains(k.get(), 4999), (Gains{0, 0, 1, 0}));
    EXPECT_EQ(gains(k.get(), 5000), (Gains{0, 0, 1, 0}));  // second pass, first frame
    EXPECT_EQ(gains(k.get(), 5240), (Gains{0.5f, 0, 0.5f, 0}));
    EXPECT_EQ(gains(k.get(), 5480), (Gains{1, 0, 0, 0}));
    EXPECT_EQ(gains(k.get(), 10'120), (Gains{0.25f, 0, 0.75f, 0}));  // third pass
    EXPECT_EQ(gains(k.get(), 15'000), (Gains{0, 0, 0, 0}));          // all passes played
}

TEST_F(ToneGain, CueAtTheLoopStartFadesFromThePreviousCueThenFromThePassEnd) {
    configure({0, 200'000, 1000, 6000, 2, 0, 0, 0, 0, {0, 1000, 5500}, {3, 1, 2}});
    EXPECT_EQ(gains(k.get(), 120), (Gains{0, 0.25f, 0, 0.75f}));  // ordinary cue fade from 3
    EXPECT_EQ(gains(k.get(), 5120), (Gains{0, 0.25f, 0.75f, 0}));  // wrap fade from 2
}

TEST_F(ToneGain, OverrideFadesInAndTheNextCueFadesFromIt) {
    configure({0, 200'000, 0, 0, 1, 0, 0, 0, 0, {0, 10'000, 20'000}, {0, 1, 3}});
    ASSERT_EQ(requestAt(12'000, 2), 12'000);
    EXPECT_EQ(gains(k.get(), 11'999), (Gains{0, 1, 0, 0}));
    EXPECT_EQ(gains(k.get(), 12'000), (Gains{0, 1, 0, 0}));
    EXPECT_EQ(gains(k.get(), 12'120), (Gains{0, 0.75f, 0.25f, 0}));
    EXPECT_EQ(gains(k.get(), 12'480), (Gains{0, 0, 1, 0}));
    EXPECT_EQ(gains(k.get(), 19'999), (Gains{0, 0, 1, 0}));
    EXPECT_EQ(gains(k.get(), 20'240), (Gains{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(gains(k.get(), 20'480), (Gains{0, 0, 0, 1}));
}

TEST_F(ToneGain, NewerOverrideReplacesTheOlder) {
    configure({0, 200'000, 0, 0, 1, 0, 0, 0, 0, {0}, {0}});
    requestAt(1000, 2);
    requestAt(2000, 3);
    EXPECT_EQ(gains(k.get(), 1500), (Gains{1, 0, 0, 0}));
    // The newer request fades out of the older request's slot, which is what sounds at 2,000.
    EXPECT_EQ(gains(k.get(), 2240), (Gains{0, 0, 0.5f, 0.5f}));
}

TEST_F(ToneGain, OverrideDuringCountInHasNoEffect) {
    configure({0, 200'000, 0, 0, 1, 4000, 1000, 0, 0, {0}, {1}});
    requestAt(2000, 3);
    EXPECT_EQ(gains(k.get(), 5000), (Gains{0, 1, 0, 0}));
}

TEST_F(ToneGain, OverrideInALoopLastsUntilThePassEndAndTheWrapFadesFromIt) {
    // Loop 0 to 10,000 with one cue: the request holds for the rest of its pass, the next
    // pass wraps from the requested slot, and the pass after that is back to the plan.
    configure({0, 200'000, 0, 10'000, 4, 0, 0, 0, 0, {0}, {0}});
    requestAt(4000, 1);
    EXPECT_EQ(gains(k.get(), 4480), (Gains{0, 1, 0, 0}));
    EXPECT_EQ(gains(k.get(), 9999), (Gains{0, 1, 0, 0}));
    EXPECT_EQ(gains(k.get(), 10'240), (Gains{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(gains(k.get(), 10'480), (Gains{1, 0, 0, 0}));
    EXPECT_EQ(gains(k.get(), 20'000), (Gains{1, 0, 0, 0}));
}

TEST_F(ToneGain, CueAfterTheOverrideInTheLoopGivesThePlannedWrap) {
    configure({0, 200'000, 0, 10'000, 4, 0, 0, 0, 0, {0, 8000}, {0, 3}});
    requestAt(4000, 1);
    EXPECT_EQ(gains(k.get(), 6000), (Gains{0, 1, 0, 0}));
    EXPECT_EQ(gains(k.get(), 8240), (Gains{0, 0.5f, 0, 0.5f}));  // the cue fades from the request
    EXPECT_EQ(gains(k.get(), 10'240), (Gains{0.5f, 0, 0, 0.5f})); // the wrap fades from the cue
}

}  // namespace
