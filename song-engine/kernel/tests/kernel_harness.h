// Shared test helpers: an owning kernel handle, configuration from a reference::Config, a
// deterministic signal generator, and a driver that renders whole cycles the way the song graph
// calls the kernel, draining the capture rows as it goes.
#pragma once

#include "kernel_record.h"
#include "reference_model.h"
#include "rv_kernel.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace harness {

struct KernelDeleter {
    void operator()(rv_kernel *k) const { rv_destroy(k); }
};
using KernelPtr = std::unique_ptr<rv_kernel, KernelDeleter>;

inline KernelPtr makeKernel(int64_t frames) { return KernelPtr(rv_create(frames)); }

// Hands a configuration, its cues and the silence point to a stopped kernel. Returns false
// when the kernel refused a cue.
inline bool apply(rv_kernel *k, const reference::Config &cfg) {
    rv_configure(k, cfg.start, cfg.end, cfg.loopStart, cfg.loopEnd, cfg.repeats, cfg.countIn,
                 cfg.beat, cfg.inputChannel);
    rv_silence_before(k, cfg.silenceBefore);
    for (size_t i = 0; i < cfg.cueFrames.size(); ++i) {
        if (rv_cue(k, static_cast<int32_t>(i), cfg.cueFrames[i],
                   static_cast<uint32_t>(cfg.cueSlots[i])) != 1) {
            return false;
        }
    }
    return true;
}

inline uint64_t mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A reproducible sample for (stream, channel, frame): mostly within ±1.2 (so the limiter has
// work), with rare NaN and infinities when `specials` is set.
inline float signal(uint64_t stream, uint64_t channel, int64_t frame, bool specials) {
    const uint64_t h = mix64(stream * 0x100000001B3ull ^ channel * 0x7F4A7C15ull ^
                             static_cast<uint64_t>(frame));
    if (specials) {
        if (h % 1021 == 0) return std::numeric_limits<float>::quiet_NaN();
        if (h % 1031 == 0) return std::numeric_limits<float>::infinity();
        if (h % 1033 == 0) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(static_cast<double>(h >> 11) / 9007199254740992.0 * 2.4 - 1.2);
}

// Bitwise equality, with any NaN equal to any NaN.
inline bool sameSample(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The stages of one render cycle, in graph order.
enum Stage { kBacking, kDry, kInput, kSlot0, kSlot1, kSlot2, kSlot3, kPostTone, kFinal, kStages };

inline int32_t stageRole(int stage) {
    switch (stage) {
        case kInput: return RV_ROLE_INPUT;
        case kPostTone: return RV_ROLE_POST_TONE;
        case kFinal: return RV_ROLE_FINAL;
        default: return stage - kSlot0;
    }
}

struct Stereo {
    std::vector<float> first;
    std::vector<float> second;
};

struct CycleRun {
    Stereo out[kStages];                 // every stage's output, frame by frame
    Stereo rows[rv::kRows];              // the drained capture rows
    std::vector<int64_t> rowTimes[rv::kRows];
    std::vector<int64_t> words;          // the override word in force for each frame
    int64_t clips = 0;
    int32_t overflow = 0;
    int64_t elapsed = 0;
};

struct CycleOptions {
    int64_t frames = 0;
    double firstSampleTime = 0.0;
    bool specials = false;
    // Size of the next block (1 to 4,096) given the frames rendered so far.
    std::function<uint32_t(int64_t)> blockSize;
    // Called before each block with the frames rendered so far (for example to set an override).
    std::function<void(int64_t)> beforeBlock;
};

// Drains every row completely, appending to the run.
inline void drainRows(rv_kernel *k, CycleRun &run) {
    static thread_local std::vector<float> a(4096);
    static thread_local std::vector<float> b(4096);
    for (uint32_t row = 0; row < static_cast<uint32_t>(rv::kRows); ++row) {
        for (;;) {
            int64_t first = -1;
            const int32_t n = rv_read(k, row, 4096, a.data(), b.data(), &first);
            if (n == 0) break;
            for (int32_t i = 0; i < n; ++i) {
                run.rows[row].first.push_back(a[i]);
                run.rows[row].second.push_back(b[i]);
                run.rowTimes[row].push_back(first + i);
            }
        }
    }
}

// Input of an in-place stage at a frame, before the stage works on it.
inline float stageInput(int stage, int channel, int64_t frame, bool specials) {
    return signal(static_cast<uint64_t>(stage) + 1, static_cast<uint64_t>(channel), frame,
                  specials);
}

// Renders `frames` frames of the full cycle on a started kernel, draining after each block.
inline CycleRun renderCycles(rv_kernel *k, const CycleOptions &options) {
    CycleRun run;
    std::vector<float> buffers[kStages][2];
    for (auto &stage : buffers) {
        stage[0].resize(4096);
        stage[1].resize(4096);
    }
    int64_t done = 0;
    int64_t undrained = 0;
    while (done < options.frames) {
        if (options.beforeBlock) options.beforeBlock(done);
        uint32_t n = options.blockSize ? options.blockSize(done) : 512;
        if (n > options.frames - done) n = static_cast<uint32_t>(options.frames - done);
        const double time = options.firstSampleTime + static_cast<double>(done);
        const int64_t word = k->override_word.load();
        for (int stage = 0; stage < kStages; ++stage) {
            float *first = buffers[stage][0].data();
            float *second = buffers[stage][1].data();
            if (stage == kBacking || stage == kDry) {
                rv_source(k, stage == kBacking ? 0 : 1, n, first, second, time);
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    first[i] = stageInput(stage, 0, done + i, options.specials);
                    second[i] = stageInput(stage, 1, done + i, options.specials);
                }
                rv_process(k, stageRole(stage), n, first, second, time);
            }
            run.out[stage].first.insert(run.out[stage].first.end(), first, first + n);
            run.out[stage].second.insert(run.out[stage].second.end(), second, second + n);
        }
        run.words.insert(run.words.end(), n, word);
        done += n;
        undrained += n;
        // Drain well before a ring could fill; rarely, so that block size 1 stays cheap.
        if (undrained > rv::kRingFrames / 2) {
            drainRows(k, run);
            undrained = 0;
        }
    }
    drainRows(k, run);
    run.clips = rv_clips(k);
    run.overflow = rv_overflows(k);
    run.elapsed = rv_elapsed(k);
    return run;
}

}  // namespace harness
