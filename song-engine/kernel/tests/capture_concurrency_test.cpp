// A render thread and a draining thread on one kernel: while the reader keeps up, every frame of
// every row arrives once, in order, with its content and no overflow; once the reader stops, the
// first block that no longer fits overflows. Built to run under ThreadSanitizer.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::KernelPtr;

constexpr int64_t kSong = 600'000;
constexpr int64_t kKeepingUp = 240'000;  // five seconds of audio drained while it plays

// What each row must hold at an elapsed frame (no count-in, no loop, nothing clips).
struct Expected {
    const std::vector<float> &backingFirst;
    const std::vector<float> &backingSecond;

    std::pair<float, float> at(uint32_t row, int64_t e) const {
        switch (row) {
            case RV_ROW_DRY: {
                const float v = harness::signal(1, 0, e, false);
                return {v, v};
            }
            case RV_ROW_GUITAR: return {harness::signal(2, 0, e, false), harness::signal(2, 1, e, false)};
            case RV_ROW_MIX:
                return {0.75f * harness::signal(3, 0, e, false), 0.75f * harness::signal(3, 1, e, false)};
            default: return {backingFirst[e], backingSecond[e]};
        }
    }
};

// The render thread's side: one cycle of the graph for `frames` frames from elapsed `from`.
struct Renderer {
    rv_kernel *k;
    std::vector<float> buffers[6][2];

    explicit Renderer(rv_kernel *kernel) : k(kernel) {
        for (auto &stage : buffers) {
            stage[0].resize(4096);
            stage[1].resize(4096);
        }
    }

    void cycle(int64_t from, uint32_t n) {
        const auto time = static_cast<double>(from);
        rv_source(k, 0, n, buffers[0][0].data(), buffers[0][1].data(), time);
        for (uint32_t i = 0; i < n; ++i) {
            buffers[1][0][i] = harness::signal(1, 0, from + i, false);
            buffers[1][1][i] = -1.0f;
            buffers[2][0][i] = harness::signal(2, 0, from + i, false);
            buffers[2][1][i] = harness::signal(2, 1, from + i, false);
            buffers[3][0][i] = 0.75f * harness::signal(3, 0, from + i, false);
            buffers[3][1][i] = 0.75f * harness::signal(3, 1, from + i, false);
        }
        rv_process(k, RV_ROLE_INPUT, n, buffers[1][0].data(), buffers[1][1].data(), time);
        for (int32_t slot = 0; slot < 2; ++slot) {
            std::copy_n(buffers[1][0].begin(), n, buffers[4 + slot][0].begin());
            std::copy_n(buffers[1][1].begin(), n, buffers[4 + slot][1].begin());
            rv_process(k, slot, n, buffers[4 + slot][0].data(), buffers[4 + slot][1].data(), time);
        }
        rv_process(k, RV_ROLE_POST_TONE, n, buffers[2][0].data(), buffers[2][1].data(), time);
        rv_process(k, RV_ROLE_FINAL, n, buffers[3][0].data(), buffers[3][1].data(), time);
    }
};

// The reader's side: drains rows, checking that each run continues the row exactly.
struct Drain {
    explicit Drain(const Expected &e) : expected(e) {}

    const Expected &expected;
    int64_t next[RV_ROWS] = {0, 0, 0, 0};
    std::string failure;
    std::vector<float> a = std::vector<float>(16'384);
    std::vector<float> b = std::vector<float>(16'384);

    // Reads one run of `row` (at most `max` frames); returns the frames read.
    int32_t readRun(rv_kernel *k, uint32_t row, int32_t max) {
        int64_t first = -1;
        const int32_t n = rv_read(k, row, max, a.data(), b.data(), &first);
        if (n == 0 || !failure.empty()) return n;
        if (first != next[row]) {
            std::ostringstream out;
            out << "row " << row << " continued at " << first << " instead of " << next[row];
            failure = out.str();
            return n;
        }
        for (int32_t i = 0; i < n; ++i) {
            const auto [x, y] = expected.at(row, first + i);
            if (a[i] != x || b[i] != y) {
                std::ostringstream out;
                out << "row " << row << " holds a wrong sample at elapsed frame " << first + i;
                failure = out.str();
                return n;
            }
        }
        next[row] += n;
        return n;
    }
};

TEST(CaptureConcurrency, ReaderThatKeepsUpGetsEveryFrameAndOneThatStopsCausesOverflow) {
    KernelPtr owner = harness::makeKernel(kSong);
    rv_kernel *k = owner.get();
    std::vector<float> backingFirst(kSong);
    std::vector<float> backingSecond(kSong);
    for (int64_t f = 0; f < kSong; ++f) {
        backingFirst[f] = harness::signal(4, 0, f, false);
        backingSecond[f] = harness::signal(4, 1, f, false);
    }
    ASSERT_EQ(rv_load(k, 0, backingFirst.data(), backingSecond.data(), kSong), 1);
    ASSERT_EQ(rv_cue(k, 0, 0, 0), 1);
    ASSERT_EQ(rv_cue(k, 1, 50'000, 1), 1);
    rv_configure(k, 0, kSong, 0, 0, 1, 0, 0, 0);
    rv_start(k);
    rv_record(k, 1);
    const Expected expected{backingFirst, backingSecond};

    std::atomic<int64_t> drainedEverywhere{0};  // frames drained from every row
    std::atomic<bool> readerDone{false};
    std::atomic<bool> renderDone{false};
    int32_t overflowWhileKeepingUp = 0;
    int64_t overflowBlockStart = -1;
    int32_t overflowBeforeTheBlock = -1;
    int64_t finalRendered = 0;

    std::thread render([&] {
        Renderer renderer(k);
        std::mt19937_64 rng(42);
        std::uniform_int_distribution<uint32_t> size(1, 4096);
        int64_t rendered = 0;
        while (rendered < kKeepingUp) {
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size(rng), kKeepingUp - rendered));
            // Never get further ahead than a full ring: the reader is keeping up.
            while (rendered + n - drainedEverywhere.load(std::memory_order_acquire) > RV_RING_FRAMES &&
                   !readerDone.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
            renderer.cycle(rendered, n);
            rendered += n;
        }
        overflowWhileKeepingUp = rv_overflows(k);
        while (!readerDone.load(std::memory_order_acquire)) std::this_thread::yield();
        // The reader has stopped: the first block that does not fit must overflow.
        for (;;) {
            const uint32_t n = size(rng);
            const bool fits = rendered - kKeepingUp + n <= RV_RING_FRAMES;
            const int32_t before = rv_overflows(k);
            renderer.cycle(rendered, n);
            if (!fits) {
                overflowBlockStart = rendered;
                overflowBeforeTheBlock = before;
                rendered += n;
                break;
            }
            rendered += n;
        }
        for (int i = 0; i < 5; ++i) {
            renderer.cycle(rendered, 1000);
            rendered += 1000;
        }
        finalRendered = rendered;
        renderDone.store(true, std::memory_order_release);
    });

    Drain drain(expected);
    std::thread reader([&] {
        int32_t max = 1;
        while (drain.failure.empty()) {
            int64_t least = kKeepingUp;
            for (uint32_t row = 0; row < RV_ROWS; ++row) {
                drain.readRun(k, row, max);
                least = std::min(least, drain.next[row]);
            }
            max = (max + 997) % 16'384 + 1;  // vary the request size
            drainedEverywhere.store(least, std::memory_order_release);
            if (least >= kKeepingUp) break;
        }
        readerDone.store(true, std::memory_order_release);
    });

    // Meanwhile the main thread does what requests do during playback.
    int64_t lastElapsed = 0;
    bool elapsedWentBack = false;
    for (uint32_t i = 0; !renderDone.load(std::memory_order_acquire); ++i) {
        const int64_t e = rv_elapsed(k);
        elapsedWentBack = elapsedWentBack || e < lastElapsed;
        lastElapsed = e;
        (void)rv_position(k);
        (void)rv_clips(k);
        if (i % 64 == 0) rv_override(k, i % 4);
        if (i % 32 == 0) rv_monitor(k, static_cast<float>(i % 50) / 100.0f);
        std::this_thread::yield();
    }
    reader.join();
    render.join();

    ASSERT_EQ(drain.failure, "");
    EXPECT_FALSE(elapsedWentBack);
    EXPECT_EQ(overflowWhileKeepingUp, 0);
    for (uint32_t row = 0; row < RV_ROWS; ++row) EXPECT_EQ(drain.next[row], kKeepingUp) << row;
    EXPECT_EQ(overflowBeforeTheBlock, 0);
    EXPECT_EQ(rv_overflows(k), 1);
    EXPECT_EQ(rv_elapsed(k), finalRendered);  // the clock went on after capture ended
    // Every row holds exactly the frames up to the block that overflowed, and nothing after.
    for (uint32_t row = 0; row < RV_ROWS; ++row) {
        while (drain.readRun(k, row, 16'384) > 0) {
        }
        EXPECT_EQ(drain.next[row], overflowBlockStart) << row;
    }
    EXPECT_EQ(drain.failure, "");
}


// "Tone" requests from the main thread while the render thread plays the tone slots: every
// slot's block must follow, frame for frame, one of the words the requests stored, taken in
// order. A request and the sound it fades out of travel in one word, so no block can pair one
// request with another's sound.
TEST(KernelConcurrency, EveryBlockFollowsOneStoredToneRequest) {
    const reference::Config cfg{0, kSong, 0, 0, 1, 0, 0, 0, 0, {0, 20'000, 90'000}, {0, 1, 2}};
    KernelPtr kernel = harness::makeKernel(kSong);
    rv_kernel *k = kernel.get();
    ASSERT_TRUE(harness::apply(k, cfg));
    rv_start(k);

    struct Block {
        int64_t from;
        uint32_t frames;
    };
    constexpr int64_t kFrames = 160'000;
    std::vector<Block> blocks;
    std::vector<std::array<float, 4>> gains(static_cast<size_t>(kFrames));
    std::atomic<bool> renderDone{false};
    std::atomic<int64_t> requests{0};
    std::thread render([&] {
        std::mt19937_64 rng(11);
        std::vector<float> a(4096);
        std::vector<float> b(4096);
        for (int64_t done = 0; done < kFrames;) {
            const auto n = static_cast<uint32_t>(
                std::min<int64_t>(std::uniform_int_distribution<int64_t>(16, 256)(rng), kFrames - done));
            const auto time = static_cast<double>(done);
            rv_source(k, 0, n, a.data(), b.data(), time);
            for (int32_t slot = 0; slot < 4; ++slot) {
                std::fill(a.begin(), a.begin() + n, 1.0f);
                std::fill(b.begin(), b.begin() + n, 1.0f);
                rv_process(k, slot, n, a.data(), b.data(), time);
                for (uint32_t i = 0; i < n; ++i) gains[static_cast<size_t>(done + i)][static_cast<size_t>(slot)] = a[i];
            }
            blocks.push_back({done, n});
            done += n;
            // Keep pace with the requests (about one per four blocks), without depending on them.
            const auto due = static_cast<int64_t>(blocks.size() / 4);
            for (int spin = 0; spin < 10'000 && requests.load(std::memory_order_acquire) < due; ++spin) {
                std::this_thread::yield();
            }
        }
        renderDone.store(true, std::memory_order_release);
    });

    std::vector<int64_t> words{0};
    std::mt19937_64 rng(5);
    while (!renderDone.load(std::memory_order_acquire)) {
        rv_override(k, static_cast<uint32_t>(rng() % 4));
        words.push_back(k->override_word.load());
        requests.fetch_add(1, std::memory_order_acq_rel);
        const auto pause = std::uniform_int_distribution<int>(0, 200)(rng);
        for (int i = 0; i < pause; ++i) std::this_thread::yield();
    }
    render.join();
    ASSERT_GT(words.size(), 100u);

    // Each slot's stage reads the word once per block, so each slot's blocks follow the stored
    // words in order (a request may land between two slots of one cycle).
    int64_t heldBlocks = 0;
    for (int32_t s = 0; s < 4; ++s) {
        size_t word = 0;
        for (const Block &block : blocks) {
            const auto follows = [&](int64_t candidate) {
                for (uint32_t i = 0; i < block.frames; ++i) {
                    const int64_t e = block.from + i;
                    if (!harness::sameSample(gains[static_cast<size_t>(e)][static_cast<size_t>(s)],
                                             reference::gain(cfg, candidate, s, e))) {
                        return false;
                    }
                }
                return true;
            };
            size_t found = word;
            while (found < words.size() && !follows(words[found])) ++found;
            ASSERT_LT(found, words.size()) << "slot " << s << ", block at " << block.from
                                           << " follows no stored word";
            word = found;
            heldBlocks += words[word] < 0 ? 1 : 0;  // the top bit marks a word carrying a sound
        }
    }
    EXPECT_GT(heldBlocks, 0);
}

}  // namespace
