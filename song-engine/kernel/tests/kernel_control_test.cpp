// Creation limits, loading, cues, configuration while running, transport reset, monitor level
// and the override word.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using harness::KernelPtr;
using harness::makeKernel;

// The upper bound works out to 600 seconds at 48,000 frames a second, 28,800,000 in all, and one
// frame more is refused. The lowest int64 value is included so that a range check relying on
// subtraction or negation would show up.
TEST(KernelCreation, AcceptsOnlyOneToTenMinutesOfFrames) {
    struct Case {
        int64_t frames;
        bool created;
    };
    const Case cases[] = {{0, false},         {-1, false},          {1, true},
                          {28'800'000, true}, {28'800'001, false},  {std::numeric_limits<int64_t>::min(), false}};
    for (const Case &c : cases) {
        // A refused creation leaves the handle null, and a null unique_ptr does not run its
        // deleter, so refused and accepted cases can share this loop body.
        KernelPtr k = makeKernel(c.frames);
        EXPECT_EQ(k != nullptr, c.created) << c.frames;
    }
}

TEST(KernelCreation, StartsStoppedAtPositionZeroWithDefaults) {
    KernelPtr k = makeKernel(1000);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(rv_running(k.get()), 0);
    EXPECT_EQ(rv_elapsed(k.get()), 0);
    EXPECT_EQ(rv_position(k.get()), 0);  // elapsed 0 maps to the first song frame
    EXPECT_EQ(rv_overflows(k.get()), 0);
    EXPECT_EQ(rv_clips(k.get()), 0);
    EXPECT_EQ(k->end_frame, 1000);
    EXPECT_FLOAT_EQ(k->monitor_level.load(), 0.1f);
    // The lowest int64 value stands for an origin that is not fixed yet. It stays there until
    // source 0 renders its first block, and rv_start puts it back.
    EXPECT_EQ(k->origin.load(), std::numeric_limits<int64_t>::min());
}

// Calls on a null record answer with their refusal value: 0 where the result is a success flag or
// a frame count, -1 where it is a frame position, since 0 would be a valid position.
TEST(KernelCreation, NullRecordIsHarmless) {
    rv_destroy(nullptr);
    EXPECT_EQ(rv_load(nullptr, 0, nullptr, nullptr, 1), 0);
    EXPECT_EQ(rv_cue(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(rv_position(nullptr), -1);
    EXPECT_EQ(rv_override(nullptr, 0), -1);
    EXPECT_EQ(rv_read(nullptr, 0, 10, nullptr, nullptr, nullptr), 0);
}

// Renders one block of source 0 from elapsed frame 0 on a freshly started kernel.
std::vector<float> playFirstChannel(rv_kernel *k, uint32_t frames) {
    std::vector<float> a(frames);
    std::vector<float> b(frames);
    // Starting resets the elapsed clock, so repeated calls on one kernel hear the track from its
    // first frame. The stop afterwards matters to callers that load another track next, because
    // loading is refused while the kernel runs.
    rv_start(k);
    rv_source(k, 0, frames, a.data(), b.data(), 0.0);
    rv_stop(k);
    return a;
}

// A track handed to the kernel the way rv_load takes it (copied) or the way rv_adopt takes it
// (the caller's malloc'd arrays themselves, kept by the caller when refused).
enum class HandOver { load, adopt };
const char *nameOf(HandOver way) { return way == HandOver::load ? "rv_load" : "rv_adopt"; }

float *mallocCopy(const std::vector<float> &samples) {
    // The kernel frees adopted arrays itself, so they must come from malloc and not from a vector
    // or new[]. An empty vector still gets room for one float, because malloc(0) may return null
    // and would then look like a missing channel.
    auto *copy = static_cast<float *>(std::malloc(std::max<size_t>(samples.size(), 1) * sizeof(float)));
    std::copy(samples.begin(), samples.end(), copy);
    return copy;
}

// Lets one table of cases run through both ways of loading. The result is 1 when the track was
// taken and 0 when it was refused, and the caller's vectors stay untouched either way.
int32_t handOver(HandOver way, rv_kernel *k, uint32_t source, const std::vector<float> &first,
                 const std::vector<float> &second, int64_t frames, bool nullFirst = false) {
    if (way == HandOver::load) {
        return rv_load(k, source, nullFirst ? nullptr : first.data(), second.data(), frames);
    }
    float *ownFirst = nullFirst ? nullptr : mallocCopy(first);
    float *ownSecond = mallocCopy(second);
    const int32_t taken = rv_adopt(k, source, ownFirst, ownSecond, frames);
    // Ownership moves only with a result of 1. After a refusal both arrays still belong to this
    // function; free accepts the null first channel of the missing-channel case. Freeing them
    // after a success would be a double free.
    if (taken != 1) {
        std::free(ownFirst);
        std::free(ownSecond);
    }
    return taken;
}

TEST(KernelLoad, RefusalKeepsThePreviousSource) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> good{0.25f, 0.25f, 0.25f, 0.25f};
    struct Case {
        const char *name;
        uint32_t source;
        std::vector<float> first;
        std::vector<float> second;
        int64_t frames;
        bool nullFirst;
        bool running;
    };
    // Most refused tracks with valid shapes carry 0.5 where the good one carries 0.25, so a partly
    // replaced source would be heard. The bad samples sit at frame 1 of one channel and at the
    // last frame of the other, which requires both channels to be scanned to the end.
    const Case cases[] = {
        {"zero frames", 0, good, good, 0, false, false},
        {"negative frames", 0, good, good, -4, false, false},
        {"source 2", 2, good, good, 4, false, false},
        {"null channel", 0, good, good, 4, true, false},
        {"longer than the song", 0, std::vector<float>(9, 0.5f), std::vector<float>(9, 0.5f), 9, false, false},
        {"NaN in the first channel", 0, {0.5f, nan, 0.5f, 0.5f}, good, 4, false, false},
        {"infinity in the second channel", 0, good, {0.5f, 0.5f, 0.5f, -inf}, 4, false, false},
        {"while running", 0, {0.5f, 0.5f, 0.5f, 0.5f}, good, 4, false, true},
    };
    for (HandOver way : {HandOver::load, HandOver::adopt}) {
        for (const Case &c : cases) {
            KernelPtr k = makeKernel(8);
            ASSERT_EQ(handOver(way, k.get(), 0, good, good, 4), 1) << nameOf(way);
            // Started after the good track is in, so that the running state is the sole reason for
            // refusing an otherwise valid track.
            if (c.running) rv_start(k.get());
            EXPECT_EQ(handOver(way, k.get(), c.source, c.first, c.second, c.frames, c.nullFirst), 0)
                << nameOf(way) << ": " << c.name;
            rv_stop(k.get());
            const std::vector<float> played = playFirstChannel(k.get(), 6);
            // The good track has four frames in a song of eight, so frames 4 and 5 lie past its
            // end and must be silent.
            EXPECT_EQ(played, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f}))
                << nameOf(way) << ": " << c.name;
        }
    }
    // With null arrays there is nothing for the caller to free after this refusal.
    EXPECT_EQ(rv_adopt(nullptr, 0, nullptr, nullptr, 1), 0);
}

TEST(KernelLoad, ReplacesTheSourceAndCopiesTheSamples) {
    KernelPtr k = makeKernel(8);
    std::vector<float> first{0.1f, 0.2f, 0.3f};
    std::vector<float> second{0.4f, 0.5f, 0.6f};
    ASSERT_EQ(rv_load(k.get(), 0, first.data(), second.data(), 3), 1);
    // The second track is shorter and has its channels swapped. Frame 2 must therefore play as 0
    // and not as a leftover 0.3 or 0.6 from the longer track.
    ASSERT_EQ(rv_load(k.get(), 0, second.data(), first.data(), 2), 1);
    first.assign(3, 9.0f);  // the kernel owns a copy
    EXPECT_EQ(playFirstChannel(k.get(), 4), (std::vector<float>{0.4f, 0.5f, 0.0f, 0.0f}));
}

// The adopted arrays are played as they are and freed by the kernel, both when a later track
// replaces them and when the record goes (the sanitizer build reports a leak or a double free).
TEST(KernelLoad, AdoptionPlaysTheGivenArraysAndReplacesEitherKind) {
    KernelPtr k = makeKernel(8);
    const std::vector<float> loaded{0.1f, 0.2f, 0.3f};
    const std::vector<float> adopted{0.4f, 0.5f};
    ASSERT_EQ(rv_load(k.get(), 0, loaded.data(), loaded.data(), 3), 1);
    float *first = mallocCopy(adopted);
    ASSERT_EQ(rv_adopt(k.get(), 0, first, mallocCopy(adopted), 2), 1);
    EXPECT_EQ(k->sources[0][0], first);  // taken over, not copied
    EXPECT_EQ(playFirstChannel(k.get(), 4), (std::vector<float>{0.4f, 0.5f, 0.0f, 0.0f}));
    // By now a copied track has been replaced by an adopted one; this step replaces an adopted
    // track with another adopted one. The arrays given to source 1 below are still held when the
    // handle destroys the record, which covers the remaining way of freeing them.
    ASSERT_EQ(handOver(HandOver::adopt, k.get(), 0, loaded, loaded, 3), 1);
    ASSERT_EQ(handOver(HandOver::adopt, k.get(), 1, adopted, adopted, 2), 1);
    EXPECT_EQ(playFirstChannel(k.get(), 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.0f}));
    EXPECT_EQ(k->source_frames[1], 2);
}

TEST(KernelCues, MustStartAtZeroAndIncrease) {
    struct Step {
        int32_t index;
        int64_t frame;
        uint32_t slot;
        int32_t result;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // A cue is accepted when its index equals the number of cues stored so far, its frame lies
    // above the previous one and below the song length, and its slot is 0 to 3. In this
    // 1,000-frame song 999 is the last usable frame.
    const Case cases[] = {
        {"first cue at 0", {{0, 0, 2, 1}}},
        {"first cue not at 0", {{0, 10, 0, 0}}},
        {"same frame twice", {{0, 0, 0, 1}, {1, 0, 1, 0}}},
        {"index skipped", {{0, 0, 0, 1}, {2, 100, 1, 0}}},
        {"index repeated", {{0, 0, 0, 1}, {0, 0, 1, 0}}},
        {"negative index", {{-1, 0, 0, 0}}},
        {"increasing", {{0, 0, 0, 1}, {1, 100, 1, 1}, {2, 101, 3, 1}}},
        {"decreasing", {{0, 0, 0, 1}, {1, 100, 1, 1}, {2, 99, 1, 0}}},
        {"slot 4", {{0, 0, 4, 0}}},
        {"negative frame", {{0, 0, 0, 1}, {1, -5, 1, 0}}},
        {"frame at the song length", {{0, 0, 0, 1}, {1, 1000, 1, 0}}},
        {"last frame of the song", {{0, 0, 0, 1}, {1, 999, 1, 1}}},
    };
    for (const Case &c : cases) {
        KernelPtr k = makeKernel(1000);
        int32_t count = 0;
        for (const Step &s : c.steps) {
            EXPECT_EQ(rv_cue(k.get(), s.index, s.frame, s.slot), s.result) << c.name;
            // Results are 1 or 0, so their sum is the number of accepted cues, and a refused cue
            // must leave the stored count unchanged.
            count += s.result;
        }
        EXPECT_EQ(k->cue_count, count) << c.name;
    }
}

TEST(KernelCues, HoldAtMost128AndRefuseWhileRunning) {
    KernelPtr k = makeKernel(100'000);
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(rv_cue(k.get(), i, i * 10, 1), 1) << i;
    // The 128 cues end at frame 1,270 and the song has 100,000 frames, so index, frame and slot
    // are all acceptable here and the full table is the one reason to refuse.
    EXPECT_EQ(rv_cue(k.get(), 128, 5000, 1), 0);
    KernelPtr running = makeKernel(1000);
    rv_start(running.get());
    EXPECT_EQ(rv_cue(running.get(), 0, 0, 0), 0);
    rv_stop(running.get());
    // The same arguments that were refused during the run succeed after the stop, which shows that
    // the refusal came from the running state.
    EXPECT_EQ(rv_cue(running.get(), 0, 0, 0), 1);
}

TEST(KernelConfiguration, IgnoredWhileRunning) {
    KernelPtr k = makeKernel(1000);
    rv_configure(k.get(), 10, 900, 0, 0, 1, 0, 0, 0);
    rv_silence_before(k.get(), 50);
    rv_start(k.get());
    // Differs from the first call in all eight settings, so one that slipped through during the
    // run would differ from the values checked below.
    rv_configure(k.get(), 20, 800, 100, 200, 3, 96, 24, 1);
    rv_silence_before(k.get(), 60);
    EXPECT_EQ(k->start_frame, 10);
    EXPECT_EQ(k->end_frame, 900);
    EXPECT_EQ(k->loop_end, 0);
    EXPECT_EQ(k->silence_before, 50);
    // Without a count-in, elapsed frame 0 maps straight to the configured start frame.
    EXPECT_EQ(rv_position(k.get()), 10);
}

TEST(KernelConfiguration, SilenceBeforeMustLieWithinTheSong) {
    struct Case {
        int64_t frame;
        int64_t stored;
    };
    const Case cases[] = {{0, 0}, {1000, 1000}, {1001, 7}, {-1, 7}, {500, 500}};
    for (const Case &c : cases) {
        KernelPtr k = makeKernel(1000);
        // Stores 7 first as a marker: a refused value must leave it in place. A silence point
        // equal to the song length is accepted, unlike a cue frame.
        rv_silence_before(k.get(), 7);
        rv_silence_before(k.get(), c.frame);
        EXPECT_EQ(k->silence_before, c.stored) << c.frame;
    }
}

TEST(KernelTransport, StartResetsTheRunAndKeepsRecordingAndMonitor) {
    KernelPtr k = makeKernel(100'000);
    std::vector<float> a(512, 2.0f);
    std::vector<float> b(512, 2.0f);
    rv_start(k.get());
    rv_record(k.get(), 1);
    rv_monitor(k.get(), 0.3f);
    rv_source(k.get(), 0, 512, a.data(), b.data(), 1000.0);
    // The source call has written its output into these buffers, so they are filled again before
    // the final stage. The NaN samples are what raises the overflow flag that the restart must
    // clear.
    std::fill(a.begin(), a.end(), std::numeric_limits<float>::quiet_NaN());
    rv_process(k.get(), RV_ROLE_FINAL, 512, a.data(), b.data(), 1000.0);
    // At elapsed frame 512 this stores (512 + 1) * 256 + 3 = 131,331, a nonzero word for the
    // restart to clear.
    rv_override(k.get(), 2);
    ASSERT_EQ(rv_elapsed(k.get()), 512);
    ASSERT_EQ(rv_overflows(k.get()), 1);

    // Restarts without a stop in between, so the reset has to work on a kernel that is already
    // running and recording.
    rv_start(k.get());
    EXPECT_EQ(rv_running(k.get()), 1);
    EXPECT_EQ(rv_elapsed(k.get()), 0);
    EXPECT_EQ(rv_overflows(k.get()), 0);
    EXPECT_EQ(rv_clips(k.get()), 0);
    EXPECT_EQ(k->override_word.load(), 0);
    EXPECT_EQ(k->origin.load(), std::numeric_limits<int64_t>::min());
    for (int row = 0; row < RV_ROWS; ++row) {
        EXPECT_EQ(k->write_pos[row].load(), 0);
        EXPECT_EQ(k->read_pos[row].load(), 0);
    }
    EXPECT_EQ(k->recording.load(), 1);
    EXPECT_FLOAT_EQ(k->monitor_level.load(), 0.3f);

    // The first block after the restart fixes a new origin.
    rv_source(k.get(), 0, 100, a.data(), b.data(), 5000.0);
    // Measured from the old origin of 1,000 this would be 4,100; the new origin of 5,000 gives
    // 100.
    EXPECT_EQ(rv_elapsed(k.get()), 100);
    int64_t first = -1;
    // There is room for 512 frames but 100 come back, so the undrained frames of the first run are
    // gone and the row begins again at elapsed frame 0.
    EXPECT_EQ(rv_read(k.get(), RV_ROW_BACKING, 512, a.data(), b.data(), &first), 100);
    EXPECT_EQ(first, 0);
}

TEST(KernelTransport, StopEndsPlaybackAndRecording) {
    KernelPtr k = makeKernel(1000);
    rv_start(k.get());
    // Any nonzero argument turns recording on and is stored as 1, as the 7 shows.
    rv_record(k.get(), 7);
    EXPECT_EQ(k->recording.load(), 1);
    rv_stop(k.get());
    EXPECT_EQ(rv_running(k.get()), 0);
    EXPECT_EQ(k->recording.load(), 0);
    rv_record(k.get(), 1);
    rv_record(k.get(), 0);
    EXPECT_EQ(k->recording.load(), 0);
}

TEST(KernelTransport, ElapsedFollowsTheRenderClockOfSourceZeroOnly) {
    KernelPtr k = makeKernel(100'000);
    std::vector<float> a(4096);
    std::vector<float> b(4096);
    rv_start(k.get());
    rv_source(k.get(), 0, 100, a.data(), b.data(), 48'000.9);  // origin 48,000 (truncated)
    EXPECT_EQ(rv_elapsed(k.get()), 100);
    // Source 1 and the processing stages run in the same cycle as source 0. If they moved the
    // clock too, elapsed would reach 200 here.
    rv_source(k.get(), 1, 100, a.data(), b.data(), 48'100.0);
    rv_process(k.get(), RV_ROLE_POST_TONE, 100, a.data(), b.data(), 48'100.0);
    EXPECT_EQ(rv_elapsed(k.get()), 100);
    // A dropped cycle: the clock jumps with the sample time.
    rv_source(k.get(), 0, 64, a.data(), b.data(), 49'000.0);
    // Elapsed is the block's sample time minus the origin plus its length, 49,000 - 48,000 + 64 =
    // 1,064, and not the sum of rendered frames, which would be 164.
    EXPECT_EQ(rv_elapsed(k.get()), 1064);
    EXPECT_EQ(rv_position(k.get()), 1064);
}

TEST(KernelMonitor, ClampsToHalfAndTreatsNonFiniteAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float level;
        float stored;
    };
    // Positive infinity has to become 0, not the 0.5 that clamping alone would give, so the check
    // for finite values must come before the clamp.
    const Case cases[] = {{0.25f, 0.25f}, {0.5f, 0.5f}, {0.7f, 0.5f}, {-0.1f, 0.0f},
                          {nan, 0.0f},    {inf, 0.0f},  {-inf, 0.0f}, {0.0f, 0.0f}};
    for (const Case &c : cases) {
        KernelPtr k = makeKernel(10);
        rv_monitor(k.get(), c.level);
        EXPECT_EQ(k->monitor_level.load(), c.stored) << c.level;
    }
}

TEST(KernelOverride, EncodesRequestFrameAndSlot) {
    KernelPtr k = makeKernel(100'000);
    std::vector<float> a(1000);
    std::vector<float> b(1000);
    rv_start(k.get());
    rv_source(k.get(), 0, 1000, a.data(), b.data(), 0.0);
    // Slots run from 0 to 3. A refused slot returns -1 and must leave the stored word as it was.
    EXPECT_EQ(rv_override(k.get(), 4), -1);
    EXPECT_EQ(k->override_word.load(), 0);
    EXPECT_EQ(rv_override(k.get(), 1), 1000);
    // The word is (request frame + 1) * 256 + slot + 1, here 1,001 * 256 + 2. Adding 1 to both
    // parts keeps the word 0 free to mean that no override is set, even for slot 0 at frame 0.
    EXPECT_EQ(k->override_word.load(), 256'258);
    EXPECT_EQ(rv_override(k.get(), 3), 1000);  // a later request replaces the earlier one
    EXPECT_EQ(k->override_word.load(), (1000 + 1) * 256 + 4);
    EXPECT_EQ(rv_override(k.get(), 0), 1000);
    EXPECT_EQ(k->override_word.load(), (1000 + 1) * 256 + 1);
}

}  // namespace
