// "Tone" requests in a row: a newer request fades out of what sounds at its request frame (the
// earlier request's slot, or the blend its unfinished fade left), never out of the planned slot.
// Rendered through the tone-slot stages and held to the per-frame rules of reference_model.h.
#include "kernel_harness.h"
#include "tone_gain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using harness::KernelPtr;
using Gains = std::array<float, 4>;

struct Request {
    int64_t frame;
    uint32_t slot;
};

// Each tone-slot stage's output, frame by frame, for inputs of 1 (so the output is the gain),
// and the override word each frame was rendered with.
struct SlotRun {
    std::vector<Gains> gains;
    std::vector<int64_t> words;
    // The word each request stored and the word in force before it.
    std::vector<int64_t> stored;
    std::vector<int64_t> before;
};

// Renders `frames` frames in blocks of `block` (or random sizes when 0), cutting blocks so that
// every request is made exactly at its frame, as a "tone" request between two render cycles is.
SlotRun renderRequests(rv_kernel *k, int64_t frames, const std::vector<Request> &requests,
                       uint32_t block, uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    SlotRun run;
    run.gains.reserve(static_cast<size_t>(frames));
    run.words.reserve(static_cast<size_t>(frames));
    std::vector<float> a(4096);
    std::vector<float> b(4096);
    size_t next = 0;
    int64_t done = 0;
    while (done < frames) {
        while (next < requests.size() && requests[next].frame == done) {
            run.before.push_back(k->override_word.load());
            EXPECT_EQ(rv_override(k, requests[next].slot), done);
            run.stored.push_back(k->override_word.load());
            ++next;
        }
        int64_t n = block != 0 ? block : std::uniform_int_distribution<int64_t>(1, 4096)(rng);
        n = std::min(n, frames - done);
        if (next < requests.size()) n = std::min(n, requests[next].frame - done);
        const auto count = static_cast<uint32_t>(n);
        const auto time = static_cast<double>(done);
        rv_source(k, 0, count, a.data(), b.data(), time);
        const int64_t word = k->override_word.load();
        const size_t first = run.gains.size();
        run.gains.resize(first + count);
        for (int32_t slot = 0; slot < 4; ++slot) {
            std::fill(a.begin(), a.begin() + count, 1.0f);
            std::fill(b.begin(), b.begin() + count, 1.0f);
            rv_process(k, slot, count, a.data(), b.data(), time);
            for (uint32_t i = 0; i < count; ++i) {
                run.gains[first + i][static_cast<size_t>(slot)] = a[i];
                EXPECT_EQ(a[i], b[i]);
            }
        }
        run.words.insert(run.words.end(), count, word);
        done += n;
    }
    return run;
}

KernelPtr startKernel(const reference::Config &cfg, int64_t capacity) {
    KernelPtr k = harness::makeKernel(capacity);
    if (!k || !harness::apply(k.get(), cfg)) return nullptr;
    rv_start(k.get());
    return k;
}

// Frame by frame against the rules, and each stored word against the rule for what a request
// stores. Returns the first difference, or nothing.
std::string firstDifference(const reference::Config &cfg, const std::vector<Request> &requests,
                            const SlotRun &run) {
    for (size_t i = 0; i < run.stored.size(); ++i) {
        const int64_t expected = reference::requestWord(
            cfg, run.before[i], requests[i].frame, static_cast<int32_t>(requests[i].slot));
        if (run.stored[i] != expected) {
            return "request " + std::to_string(i) + " at frame " + std::to_string(requests[i].frame) +
                   " stored " + std::to_string(run.stored[i]) + ", expected " + std::to_string(expected);
        }
    }
    for (size_t e = 0; e < run.gains.size(); ++e) {
        for (int32_t s = 0; s < 4; ++s) {
            const float expected = reference::gain(cfg, run.words[e], s, static_cast<int64_t>(e));
            const float got = run.gains[e][static_cast<size_t>(s)];
            if (!harness::sameSample(got, expected)) {
                return "slot " + std::to_string(s) + " at frame " + std::to_string(e) + ": got " +
                       std::to_string(got) + ", expected " + std::to_string(expected);
            }
        }
    }
    return {};
}

// Requests every 81,600 frames (1.7 s), stepping through the slots, from `first` on; with
// `flurry`, every third one is followed 150 and 250 frames later by more requests, which land
// in the unfinished fades of the ones before.
std::vector<Request> steppedRequests(int64_t first, int64_t until, bool flurry, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Request> requests;
    uint32_t slot = 0;
    int index = 0;
    for (int64_t frame = first; frame < until; frame += 81'600, ++index) {
        slot = (slot + 1 + static_cast<uint32_t>(rng() % 3)) % 4;
        requests.push_back({frame, slot});
        if (flurry && index % 3 == 2) {
            requests.push_back({frame + 150, (slot + 1) % 4});
            requests.push_back({frame + 250, (slot + 2) % 4});
        }
    }
    return requests;
}

TEST(ToneRequests, RequestsEveryPointSevenSecondsMatchTheRulesFrameByFrame) {
    struct Case {
        const char *name;
        reference::Config cfg;
        int64_t frames;
        int64_t firstRequest;
        bool flurry;
        uint32_t block;  // 0: random sizes
    };
    const Case cases[] = {
        {"range with count-in and cues every 3 s",
         {0, 1'500'000, 0, 0, 1, 128'000, 32'000, 64'000, 0,
          {0, 144'000, 288'000, 432'000, 576'000, 720'000, 864'000, 1'008'000, 1'152'000},
          {0, 1, 2, 3, 0, 2, 1, 3, 0}},
         1'400'000, 100'000, false, 256},
        {"loop of 7.5 s over five passes, cues inside and at its start",
         {0, 1'500'000, 200'000, 560'000, 5, 0, 0, 0, 0,
          {0, 100'000, 200'000, 300'000, 420'000, 700'000}, {0, 1, 2, 3, 1, 0}},
         1'900'000, 40'000, false, 0},
        {"loop with no cue inside, count-in, requests in flurries",
         {0, 1'500'000, 300'000, 500'000, 6, 96'000, 24'000, 0, 0, {0, 250'000}, {3, 1}},
         1'400'000, 20'000, true, 0},
        {"range with dense cues, requests in flurries",
         {0, 1'500'000, 0, 0, 1, 0, 0, 0, 0,
          {0, 50'000, 130'000, 131'000, 260'000, 400'000, 520'000, 700'000, 900'000},
          {1, 2, 0, 3, 1, 2, 0, 3, 1}},
         1'200'000, 30'000, true, 512},
        {"loop shorter than the request spacing",
         {0, 1'500'000, 100'000, 150'000, 0, 0, 0, 0, 0, {0, 120'000}, {2, 0}},
         1'000'000, 10'000, true, 0},
    };
    for (const Case &c : cases) {
        KernelPtr k = startKernel(c.cfg, 1'500'000);
        ASSERT_NE(k, nullptr) << c.name;
        const std::vector<Request> requests = steppedRequests(c.firstRequest, c.frames, c.flurry, 7);
        const SlotRun run = renderRequests(k.get(), c.frames, requests, c.block);
        ASSERT_EQ(static_cast<int64_t>(run.gains.size()), c.frames);
        const std::string difference = firstDifference(c.cfg, requests, run);
        EXPECT_TRUE(difference.empty()) << c.name << ": " << difference;
        // The runs must reach both kinds of word, and blends where requests come in flurries.
        int plain = 0;
        int held = 0;
        int blends = 0;
        for (int64_t word : run.stored) {
            const rv::Override request = rv::decodeOverride(word);
            plain += request.fromHeld ? 0 : 1;
            held += request.fromHeld ? 1 : 0;
            const int32_t *w = request.held.weight;
            blends += request.fromHeld && std::find(w, w + 4, 480) == w + 4 ? 1 : 0;
        }
        EXPECT_GT(plain, 0) << c.name;
        EXPECT_GT(held, 0) << c.name;
        if (c.flurry) {
            EXPECT_GT(blends, 0) << c.name;
        }
    }
}

// Two requests within one cue: at the second request frame the first request's slot sounds
// fully and hands over in 480 frames; the planned slot never comes back.
TEST(ToneRequests, SecondRequestInOneCueFadesOutOfTheFirstRequestsSlot) {
    struct Case {
        const char *name;
        reference::Config cfg;
        int64_t first;
        int64_t second;
    };
    const Case cases[] = {
        {"range", {0, 1'000'000, 0, 0, 1, 0, 0, 0, 0, {0, 900'000}, {0, 1}}, 100'000, 181'600},
        {"second pass of a loop, after a count-in",
         {0, 1'000'000, 100'000, 400'000, 3, 64'000, 16'000, 0, 0, {0, 50'000}, {0, 1}},
         64'000 + 300'000 + 20'000, 64'000 + 300'000 + 101'600},
    };
    for (const Case &c : cases) {
        KernelPtr k = startKernel(c.cfg, 1'000'000);
        ASSERT_NE(k, nullptr) << c.name;
        const SlotRun run = renderRequests(k.get(), c.second + 2000, {{c.first, 2}, {c.second, 3}}, 128);
        for (int64_t b = c.second - 100; b < c.second + 1000; ++b) {
            const int64_t k480 = std::clamp<int64_t>(b - c.second, 0, 480);
            const float in = static_cast<float>(k480) / 480.0f;
            const Gains expected{0.0f, 0.0f, 1.0f - in, in};
            ASSERT_EQ(run.gains[static_cast<size_t>(b)], expected) << c.name << " frame " << b;
            // rv_gain sees the newest word, which rules from its own request frame on.
            for (int32_t s = 0; s < 4 && b >= c.second; ++s) {
                ASSERT_EQ(rv_gain(k.get(), s, b), expected[static_cast<size_t>(s)])
                    << c.name << " slot " << s << " frame " << b;
            }
        }
    }
}

// However close the requests come, no slot's gain moves by more than one fade step (1/480)
// from one frame to the next, and the slots always sum to 1.
TEST(ToneRequests, LargestGainStepAcrossRequestsStaysOneFadeStep) {
    struct Case {
        const char *name;
        std::vector<Request> requests;
    };
    const Case cases[] = {
        {"1.7 s apart", {{100'000, 2}, {181'600, 3}}},
        {"480 frames apart", {{100'000, 2}, {100'480, 3}}},
        {"into the middle of the fade", {{100'000, 2}, {100'240, 3}}},
        {"one frame before the fade ends", {{100'000, 2}, {100'479, 3}}},
        {"one frame after", {{100'000, 2}, {100'001, 3}}},
        {"back to the planned slot mid-fade", {{100'000, 2}, {100'100, 0}}},
        {"the same slot again mid-fade", {{100'000, 2}, {100'300, 2}}},
        {"three fades at once", {{100'000, 1}, {100'200, 2}, {100'300, 3}}},
        {"four slots at once", {{100'000, 1}, {100'100, 2}, {100'170, 3}, {100'230, 0}}},
        {"a flurry", {{100'000, 1}, {100'037, 2}, {100'090, 3}, {100'111, 1}, {100'300, 0},
                      {100'301, 2}, {100'777, 3}}},
    };
    const reference::Config cfg{0, 1'000'000, 0, 0, 1, 0, 0, 0, 0, {0, 900'000}, {0, 1}};
    constexpr float kStep = 1.0f / 480.0f + 1e-6f;
    for (const Case &c : cases) {
        KernelPtr k = startKernel(cfg, 1'000'000);
        ASSERT_NE(k, nullptr) << c.name;
        const int64_t last = c.requests.back().frame;
        const SlotRun run = renderRequests(k.get(), last + 2000, c.requests, 0);
        EXPECT_TRUE(firstDifference(cfg, c.requests, run).empty()) << c.name;
        for (int32_t s = 0; s < 4; ++s) {
            float largest = 0.0f;
            int64_t at = 0;
            for (int64_t b = c.requests.front().frame - 500; b < last + 2000; ++b) {
                const auto i = static_cast<size_t>(b);
                const float step = std::fabs(run.gains[i][static_cast<size_t>(s)] -
                                             run.gains[i - 1][static_cast<size_t>(s)]);
                if (step > largest) {
                    largest = step;
                    at = b;
                }
            }
            EXPECT_LE(largest, kStep) << c.name << ", slot " << s << " at frame " << at;
        }
        for (int64_t b = c.requests.front().frame; b < last + 2000; ++b) {
            const Gains &g = run.gains[static_cast<size_t>(b)];
            EXPECT_NEAR(g[0] + g[1] + g[2] + g[3], 1.0f, 1e-5f) << c.name << " frame " << b;
        }
    }
}

// What a request stores: the plain word unless an earlier request sounds at its frame.
TEST(ToneRequests, WordCarriesTheSoundOnlyWhileAnEarlierRequestIsInForce) {
    // Loop over song frames 100,000 to 300,000, repeated without end: elapsed frame e plays
    // song frame 100,000 + e mod 200,000, and the cue at 200,000 comes 100,000 frames into
    // each pass.
    const reference::Config loop{0, 1'000'000, 100'000, 300'000, 0, 0, 0, 0, 0, {0, 200'000}, {0, 1}};
    struct Case {
        const char *name;
        std::vector<Request> requests;
        bool held;         // the last request's word carries a held blend
        int32_t sounding;  // the slot it holds in full, or -1 for a blend or none
    };
    const Case cases[] = {
        {"first request", {{50'000, 2}}, false, -1},
        {"after a request in the same cue", {{50'000, 2}, {60'000, 3}}, true, 2},
        {"after a request in the same cue, mid-fade", {{50'000, 2}, {50'120, 3}}, true, -1},
        {"after a request before the cue in force", {{50'000, 2}, {110'000, 3}}, false, -1},
        {"after a request in the pass before", {{50'000, 2}, {250'000, 3}}, false, -1},
        {"at the same frame as the earlier request", {{50'000, 2}, {50'000, 3}}, true, 0},
    };
    for (const Case &c : cases) {
        KernelPtr k = startKernel(loop, 1'000'000);
        ASSERT_NE(k, nullptr);
        const SlotRun run = renderRequests(k.get(), c.requests.back().frame + 1, c.requests, 0);
        const rv::Override stored = rv::decodeOverride(run.stored.back());
        EXPECT_EQ(stored.requestFrame, c.requests.back().frame) << c.name;
        EXPECT_EQ(stored.slot, static_cast<int32_t>(c.requests.back().slot)) << c.name;
        EXPECT_EQ(stored.fromHeld, c.held) << c.name;
        if (!c.held) {
            EXPECT_EQ(run.stored.back(),
                      (c.requests.back().frame + 1) * 256 + c.requests.back().slot + 1)
                << c.name;
        } else if (c.sounding >= 0) {
            EXPECT_EQ(stored.held.weight[static_cast<size_t>(c.sounding)], 480) << c.name;
        } else {
            // 120 frames into the fade from the planned slot 0 to slot 2.
            EXPECT_EQ(stored.held.weight[0], 360) << c.name;
            EXPECT_EQ(stored.held.weight[2], 120) << c.name;
        }
        EXPECT_TRUE(firstDifference(loop, c.requests, run).empty()) << c.name;
    }
}

// Request frames beyond what the carrying word holds fall back to the plain word.
TEST(ToneRequests, RequestFarIntoAnEndlessLoopIsStoredPlain) {
    const reference::Config cfg{0, 1000, 0, 10'000, 0, 0, 0, 0, 0, {0}, {0}};
    KernelPtr k = startKernel(cfg, 10'000);
    ASSERT_NE(k, nullptr);
    std::vector<float> a(64);
    std::vector<float> b(64);
    const int64_t far = rv::kHeldFrameLimit + 1000;  // 1,000 frames into a pass
    rv_source(k.get(), 0, 64, a.data(), b.data(), 0.0);
    rv_source(k.get(), 0, 64, a.data(), b.data(), static_cast<double>(far - 64));
    ASSERT_EQ(rv_override(k.get(), 1), far);
    rv_source(k.get(), 0, 64, a.data(), b.data(), static_cast<double>(far));
    ASSERT_EQ(rv_override(k.get(), 2), far + 64);
    EXPECT_EQ(k->override_word.load(), (far + 64 + 1) * 256 + 3);
    EXPECT_EQ(rv_gain(k.get(), 0, far + 64 + 240), 0.5f);  // from the planned slot, as before
    EXPECT_EQ(rv_gain(k.get(), 2, far + 64 + 240), 0.5f);
}

}  // namespace
