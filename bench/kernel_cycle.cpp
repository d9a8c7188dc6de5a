// One render cycle of the song kernel for a 512-frame block, called the way the song graph calls
// it: both sources, the input stage, four tone-slot stages, the post-tone and the final stage,
// with recording on, 128 cues, a loop and a manual override in force, and the rows drained
// between batches. The reference is the floor of that work: memcpy of exactly the bytes the
// cycle writes (nine stereo output blocks and four ring rows' entries, about 70 KB) into
// buffers of the same shape. Prints both figures and their ratio.
#include "rv_kernel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kBlock = 512;
constexpr int kBatchCycles = 128;  // 65,536 frames: well inside a ring, drained after each batch
constexpr int kRounds = 300;
constexpr int64_t kSongFrames = 2'880'000;
constexpr int kStages = 9;  // backing, dry, input, four slots, post-tone, final
constexpr int kInPlaceFirst = 2;

using Clock = std::chrono::steady_clock;

struct Buffers {
    std::vector<float> channel[kStages][2];
    std::vector<float> fresh[kStages][2];  // what upstream nodes would have written

    explicit Buffers(std::mt19937 &rng) {
        std::uniform_real_distribution<float> noise(-1.05f, 1.05f);
        for (int s = 0; s < kStages; ++s) {
            for (auto &c : channel[s]) c.assign(kBlock, 0.0f);
            for (auto &c : fresh[s]) {
                c.resize(kBlock);
                for (float &v : c) v = noise(rng);
            }
        }
    }

    // Upstream output of the in-place stages for the next cycle (not timed).
    void refill() {
        for (int s = kInPlaceFirst; s < kStages; ++s) {
            for (int c = 0; c < 2; ++c) {
                std::memcpy(channel[s][c].data(), fresh[s][c].data(), kBlock * sizeof(float));
            }
        }
    }
};

double kernelCycle(rv_kernel *k, Buffers &b, double sampleTime) {
    const auto start = Clock::now();
    rv_source(k, 0, kBlock, b.channel[0][0].data(), b.channel[0][1].data(), sampleTime);
    rv_source(k, 1, kBlock, b.channel[1][0].data(), b.channel[1][1].data(), sampleTime);
    rv_process(k, RV_ROLE_INPUT, kBlock, b.channel[2][0].data(), b.channel[2][1].data(), sampleTime);
    for (int32_t slot = 0; slot < 4; ++slot) {
        rv_process(k, slot, kBlock, b.channel[3 + slot][0].data(), b.channel[3 + slot][1].data(),
                   sampleTime);
    }
    rv_process(k, RV_ROLE_POST_TONE, kBlock, b.channel[7][0].data(), b.channel[7][1].data(), sampleTime);
    rv_process(k, RV_ROLE_FINAL, kBlock, b.channel[8][0].data(), b.channel[8][1].data(), sampleTime);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Ring-shaped destination for the floor: the same sizes and the same advancing positions as
// the kernel's four capture rows.
struct FloorRings {
    std::vector<float> channel[RV_ROWS][2];
    std::vector<int64_t> times[RV_ROWS];
    std::vector<float> sourceSamples = std::vector<float>(kBlock, 0.25f);
    std::vector<int64_t> sourceTimes = std::vector<int64_t>(kBlock, 7);
    int64_t position = 0;

    FloorRings() {
        for (int r = 0; r < RV_ROWS; ++r) {
            channel[r][0].assign(RV_RING_FRAMES, 0.0f);
            channel[r][1].assign(RV_RING_FRAMES, 0.0f);
            times[r].assign(RV_RING_FRAMES, 0);
        }
    }
};

double floorCycle(Buffers &b, FloorRings &rings) {
    const auto start = Clock::now();
    const float *from = rings.sourceSamples.data();
    for (int s = 0; s < kStages; ++s) {
        std::memcpy(b.channel[s][0].data(), from, kBlock * sizeof(float));
        std::memcpy(b.channel[s][1].data(), from, kBlock * sizeof(float));
    }
    const int64_t index = rings.position & (RV_RING_FRAMES - 1);
    for (int r = 0; r < RV_ROWS; ++r) {
        std::memcpy(rings.channel[r][0].data() + index, from, kBlock * sizeof(float));
        std::memcpy(rings.channel[r][1].data() + index, from, kBlock * sizeof(float));
        std::memcpy(rings.times[r].data() + index, rings.sourceTimes.data(), kBlock * sizeof(int64_t));
    }
    rings.position += kBlock;
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// What the main thread's drain does between batches (not timed), for both measurements alike.
void drainKernel(rv_kernel *k, std::vector<float> &a, std::vector<float> &b) {
    for (uint32_t row = 0; row < RV_ROWS; ++row) {
        int64_t first = 0;
        while (rv_read(k, row, static_cast<int32_t>(a.size()), a.data(), b.data(), &first) > 0) {
        }
    }
}

void drainFloor(const FloorRings &rings, std::vector<float> &a, std::vector<float> &b) {
    const int64_t frames = int64_t{kBatchCycles} * kBlock;
    const int64_t from = (rings.position - frames) & (RV_RING_FRAMES - 1);
    for (int r = 0; r < RV_ROWS; ++r) {
        for (int64_t done = 0; done < frames; done += static_cast<int64_t>(a.size())) {
            const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(a.size()), frames - done));
            std::memcpy(a.data(), rings.channel[r][0].data() + from + done, n * sizeof(float));
            std::memcpy(b.data(), rings.channel[r][1].data() + from + done, n * sizeof(float));
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> track0(kSongFrames);
    std::vector<float> track1(kSongFrames);
    for (float &v : track0) v = noise(rng);
    for (float &v : track1) v = noise(rng);

    rv_kernel *k = rv_create(kSongFrames);
    if (k == nullptr || rv_load(k, 0, track0.data(), track1.data(), kSongFrames) != 1 ||
        rv_load(k, 1, track1.data(), track0.data(), kSongFrames) != 1) {
        std::fprintf(stderr, "could not set up the kernel\n");
        return 1;
    }
    // 128 cues every 7,503 frames; 64 of them inside a ten-second loop that repeats without end.
    for (int32_t i = 0; i < RV_CUES; ++i) {
        if (rv_cue(k, i, int64_t{i} * 7503, static_cast<uint32_t>(i % 4)) != 1) return 1;
    }
    rv_configure(k, 0, kSongFrames, 480'000, 960'000, 0, 0, 24'000, 0);
    rv_start(k);
    rv_record(k, 1);
    rv_monitor(k, 0.1f);

    Buffers buffers(rng);
    FloorRings rings;
    std::vector<float> drainA(16'384);
    std::vector<float> drainB(16'384);
    std::vector<double> kernelBatches;
    std::vector<double> floorBatches;
    double sampleTime = 1'000'000.0;

    for (int round = 0; round < kRounds + 10; ++round) {
        // A fresh "tone" request each batch keeps an override crossfade and its slot in play.
        rv_override(k, static_cast<uint32_t>(round % 4));
        double kernelNs = 0.0;
        for (int c = 0; c < kBatchCycles; ++c) {
            buffers.refill();
            kernelNs += kernelCycle(k, buffers, sampleTime);
            sampleTime += kBlock;
        }
        drainKernel(k, drainA, drainB);

        double floorNs = 0.0;
        for (int c = 0; c < kBatchCycles; ++c) {
            buffers.refill();
            floorNs += floorCycle(buffers, rings);
        }
        drainFloor(rings, drainA, drainB);
        if (round >= 10) {  // the first rounds warm caches and pages
            kernelBatches.push_back(kernelNs / kBatchCycles);
            floorBatches.push_back(floorNs / kBatchCycles);
        }
    }

    const bool healthy = rv_overflows(k) == 0 && rv_running(k) == 1;
    rv_stop(k);
    rv_destroy(k);
    const double kernelCycleNs = median(kernelBatches);
    const double floorCycleNs = median(floorBatches);
    const double bytes = kStages * 2.0 * kBlock * sizeof(float) +
                         double{RV_ROWS} * kBlock * (2 * sizeof(float) + sizeof(int64_t));
    std::printf("kernel cycle (512 frames, 9 calls, recording, 128 cues, loop, override): %.0f ns\n",
                kernelCycleNs);
    std::printf("floor: memcpy of the %.0f bytes the cycle writes: %.0f ns\n", bytes, floorCycleNs);
    std::printf("ratio kernel / floor: %.2f (target at most 2.00)\n", kernelCycleNs / floorCycleNs);
    std::printf("real-time budget of a 512-frame block at 48 kHz: %.0f ns (%.2f%% used)\n",
                512.0 / 48'000.0 * 1e9, kernelCycleNs / (512.0 / 48'000.0 * 1e9) * 100.0);
    if (!healthy) {
        std::fprintf(stderr, "the kernel overflowed or stopped during the run\n");
        return 1;
    }
    return 0;
}
