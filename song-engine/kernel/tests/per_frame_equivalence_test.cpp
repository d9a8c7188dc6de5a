// The render path works in spans and groups of frames; these tests hold it to the per-frame
// rules of reference_model.h, sample for sample, over many random songs (dense cues, short
// loops, count-ins, overrides anywhere) and block sizes, and check that the block size never
// changes a sample.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::CycleOptions;
using harness::CycleRun;
using harness::KernelPtr;

// Both bounds are included. The generator's sequence is fixed by the C++ standard but the
// distributions are not, so a seed reported by a failing test rebuilds the same song only with the
// same standard library.
int64_t uniform(std::mt19937_64 &rng, int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

bool chance(std::mt19937_64 &rng, double p) { return std::bernoulli_distribution(p)(rng); }

// Everything needed to build one kernel and to predict its output. The kernel gets it through
// startSong and the reference rules read the same cfg and sources, so both sides work from one
// description. A source without samples is not loaded.
struct Song {
    int64_t capacity = 0;
    reference::Config cfg;
    reference::Source sources[2];
    float monitor = 0.1f;
    int64_t frames = 0;  // how long to render
};

// Scaling keeps the samples within ±0.96. Streams 100 and 101 stay clear of the small stream
// numbers that stageInput uses, so tracks and stage inputs are unrelated. Specials are off because
// the kernel refuses a track that holds NaN or infinity.
reference::Source randomTrack(int64_t frames, uint64_t stream) {
    reference::Source s;
    for (int64_t f = 0; f < frames; ++f) {
        s.first.push_back(harness::signal(100 + stream, 0, f, false) * 0.8f);
        s.second.push_back(harness::signal(100 + stream, 1, f, false) * 0.8f);
    }
    return s;
}

// Builds a song that the kernel must accept, while leaning towards awkward settings. All choices
// come from one generator, so adding, removing or reordering a draw changes the songs behind all
// seeds.
Song randomSong(uint64_t seed) {
    std::mt19937_64 rng(seed);
    Song song;
    song.capacity = uniform(rng, 600, 12'000);
    reference::Config &cfg = song.cfg;
    cfg.start = chance(rng, 0.3) ? 0 : uniform(rng, 0, song.capacity - 1);
    // The end lies at least one frame after the start, so the played range is never empty.
    cfg.end = uniform(rng, cfg.start + 1, song.capacity);
    if (chance(rng, 0.6)) {
        cfg.loopStart = chance(rng, 0.2) ? 0 : uniform(rng, 0, song.capacity - 1);
        // Keeps the loop inside the song and short enough to wrap within a run. With a capacity of
        // 10,000 and a loop start of 9,000, the loop can be 1 to 1,000 frames long.
        const int64_t longest = std::min<int64_t>(song.capacity - cfg.loopStart, 3000);
        cfg.loopEnd = cfg.loopStart + uniform(rng, 1, longest);
        // Zero and negative repeat counts are drawn on purpose, next to the ordinary ones.
        cfg.repeats = static_cast<int32_t>(uniform(rng, -1, 5));
    } else {
        cfg.repeats = 1;
    }
    if (chance(rng, 0.5)) {
        cfg.countIn = uniform(rng, 1, 3000);
        // The beat is drawn independently of the count-in, so it may be longer than the count-in,
        // fail to divide it, or be 0.
        cfg.beat = chance(rng, 0.1) ? 0 : uniform(rng, 1, 1500);
    }
    cfg.silenceBefore = chance(rng, 0.3) ? uniform(rng, 0, std::min<int64_t>(song.capacity, 4000)) : 0;
    cfg.inputChannel = static_cast<int32_t>(uniform(rng, 0, 1));
    // About one song in twenty has no cues at all.
    if (!chance(rng, 0.05)) {
        // Random gaps, plus cues right at and beside the loop edges, where the wrap rules
        // change their minds.
        const int64_t count = uniform(rng, 1, 128);
        const int64_t maxGap = chance(rng, 0.5) ? 700 : 60;
        // The set starts with 0 because the first cue must lie there. It also keeps the frames
        // sorted and free of duplicates when loop edges are added later, as rv_cue requires
        // strictly increasing frames.
        std::set<int64_t> frames{0};
        // The frame grows by at least 1 each time, so the loop ends either with enough cues or at
        // the end of the song.
        for (int64_t frame = 0; static_cast<int64_t>(frames.size()) < count;) {
            frame += uniform(rng, 1, maxGap);
            if (frame >= song.capacity) break;
            frames.insert(frame);
        }
        if (cfg.loopStart < cfg.loopEnd && chance(rng, 0.6)) {
            for (int64_t edge : {cfg.loopStart, cfg.loopStart + 1, cfg.loopEnd - 1, cfg.loopEnd}) {
                // The loop end may equal the song length, where a cue would be refused, so such an
                // edge is left out.
                if (edge < song.capacity && chance(rng, 0.5)) frames.insert(edge);
            }
        }
        for (int64_t frame : frames) {
            // The added edges can push the set past the 128 cues a kernel holds; the highest
            // frames are then dropped.
            if (cfg.cueFrames.size() == 128) break;
            cfg.cueFrames.push_back(frame);
            cfg.cueSlots.push_back(static_cast<int32_t>(uniform(rng, 0, 3)));
        }
    }
    song.sources[0] = randomTrack(uniform(rng, 1, song.capacity), 0);
    if (chance(rng, 0.5)) song.sources[1] = randomTrack(uniform(rng, 1, song.capacity), 1);
    // Gives 0 to 0.5 in steps of 0.001, within the range rv_monitor stores unchanged. A higher
    // level would be clamped in the kernel and no longer match the value used for the comparison.
    song.monitor = static_cast<float>(uniform(rng, 0, 500)) / 1000.0f;
    // Counts at least two passes of a loop, so that a wrap falls within the planned length even
    // for repeat counts below 2.
    const int64_t played =
        cfg.loopStart < cfg.loopEnd ? (cfg.loopEnd - cfg.loopStart) * std::max(cfg.repeats, 2)
                                    : cfg.end - cfg.start;
    // The extra 1 to 1,500 frames run on past the planned end. The cap bounds the test's time: a
    // count-in of 3,000 and five passes of 3,000 frames would need over 18,000 and are cut at
    // 12,000.
    song.frames = std::min<int64_t>(cfg.countIn + played + uniform(rng, 1, 1500), 12'000);
    return song;
}

// A cue frame or a loop edge of the song, the song frames where the override rules compare.
int64_t cueOrEdge(const reference::Config &cfg, std::mt19937_64 &rng) {
    if (cfg.loopStart < cfg.loopEnd && chance(rng, 0.3)) {
        // The loop end is exclusive, so the last frame inside the loop is one before it.
        return chance(rng, 0.5) ? cfg.loopStart : cfg.loopEnd - 1;
    }
    if (cfg.cueFrames.empty()) return cfg.start;
    return cfg.cueFrames[static_cast<size_t>(uniform(rng, 0, static_cast<int64_t>(cfg.cueFrames.size()) - 1))];
}

// An elapsed frame at which `songFrame` plays (in a random loop pass), or a random frame when
// it never plays.
int64_t playedAt(const reference::Config &cfg, std::mt19937_64 &rng, int64_t songFrame) {
    if (cfg.loopStart < cfg.loopEnd) {
        if (songFrame < cfg.loopStart || songFrame >= cfg.loopEnd) return uniform(rng, 0, 20'000);
        // A looped song enters at the loop start once the count-in is over. With a count-in of
        // 500, a loop from 1,000 to 1,400 and song frame 1,100, the third pass gives 500 + 2 * 400
        // + 100 = 1,400.
        return cfg.countIn + uniform(rng, 0, 3) * (cfg.loopEnd - cfg.loopStart) + songFrame - cfg.loopStart;
    }
    if (songFrame < cfg.start) return uniform(rng, 0, 20'000);
    return cfg.countIn + songFrame - cfg.start;
}

// Tracks, configuration and cues go in before rv_start because the kernel refuses or ignores them
// while running. The result is null when creation or a cue was refused, so callers must check it.
// An override has to be stored after this returns, since rv_start clears the word.
KernelPtr startSong(const Song &song) {
    KernelPtr k = harness::makeKernel(song.capacity);
    if (!k) return k;
    for (uint32_t i = 0; i < 2; ++i) {
        const reference::Source &s = song.sources[i];
        if (!s.first.empty()) {
            rv_load(k.get(), i, s.first.data(), s.second.data(), static_cast<int64_t>(s.first.size()));
        }
    }
    if (!harness::apply(k.get(), song.cfg)) return nullptr;
    rv_start(k.get());
    rv_record(k.get(), 1);
    rv_monitor(k.get(), song.monitor);
    return k;
}

// Compares one kernel run with the per-frame rules; returns the first difference found.
std::string firstDifference(const Song &song, const CycleRun &run, bool specials) {
    using harness::sameSample;
    const reference::Config &cfg = song.cfg;
    std::ostringstream out;
    int64_t clips = 0;
    bool nonFinite = false;
    for (int64_t e = 0; e < song.frames; ++e) {
        // Writes the message on a mismatch and returns false. Callers return at once, so the text
        // describes a single difference. The comparison is bitwise, so even a rounding difference
        // counts.
        auto check = [&](int stage, const char *what, float got, float expected) {
            if (sameSample(got, expected)) return true;
            out << what << " of stage " << stage << " at elapsed frame " << e << ": got " << got
                << ", expected " << expected;
            return false;
        };
        auto input = [&](int stage, int channel) {
            return harness::stageInput(stage, channel, e, specials);
        };
        for (int source = 0; source < 2; ++source) {
            // Backing and dry are stages 0 and 1, so the source number also serves as the index of
            // the stage output.
            const auto [a, b] = reference::sourceFrame(cfg, song.sources[source], source, e);
            if (!check(source, "first", run.out[source].first[e], a)) return out.str();
            if (!check(source, "second", run.out[source].second[e], b)) return out.str();
        }
        const auto [dryA, dryB] =
            reference::inputFrame(cfg, input(harness::kInput, 0), input(harness::kInput, 1));
        if (!check(harness::kInput, "first", run.out[harness::kInput].first[e], dryA)) return out.str();
        if (!check(harness::kInput, "second", run.out[harness::kInput].second[e], dryB)) return out.str();
        for (int slot = 0; slot < 4; ++slot) {
            const int stage = harness::kSlot0 + slot;
            // Uses the word that was in force for this frame's block, because overrides may change
            // between blocks during the run.
            const float g = reference::gain(cfg, run.words[e], slot, e);
            if (!check(stage, "first", run.out[stage].first[e], input(stage, 0) * g)) return out.str();
            if (!check(stage, "second", run.out[stage].second[e], input(stage, 1) * g)) return out.str();
        }
        const reference::FinalFrame fin =
            reference::finalFrame(input(harness::kFinal, 0), input(harness::kFinal, 1));
        // Counts frames, not samples: a frame adds one clip at most, even when both channels are
        // limited.
        clips += fin.clipped ? 1 : 0;
        nonFinite = nonFinite || fin.nonFinite;
        if (!check(harness::kFinal, "first", run.out[harness::kFinal].first[e], fin.first * song.monitor)) return out.str();
        if (!check(harness::kFinal, "second", run.out[harness::kFinal].second[e], fin.second * song.monitor)) return out.str();

        // The rows hold, in order, the processed input, the post-tone signal as it arrived, the
        // final mix before the monitor level, and the backing. Listening level must therefore not
        // reach the recording. The backing is taken from the run itself, since it was checked
        // against the reference above.
        const float rowFirst[4] = {dryA, input(harness::kPostTone, 0), fin.first,
                                   run.out[harness::kBacking].first[e]};
        const float rowSecond[4] = {dryB, input(harness::kPostTone, 1), fin.second,
                                    run.out[harness::kBacking].second[e]};
        for (int row = 0; row < 4; ++row) {
            // The size is tested first so that a short row is reported and not read past its end.
            // A row must hold the frames without gaps, which makes entry e carry time e.
            if (run.rowTimes[row].size() <= static_cast<size_t>(e) || run.rowTimes[row][e] != e) {
                out << "row " << row << " lacks elapsed frame " << e;
                return out.str();
            }
            // Adding 100 sets rows apart from stages in the message: stage 102 means row 2.
            if (!check(100 + row, "row first", run.rows[row].first[e], rowFirst[row])) return out.str();
            if (!check(100 + row, "row second", run.rows[row].second[e], rowSecond[row])) return out.str();
        }
    }
    // Reached when all frames matched. Overflow is a flag and not a count, so several non-finite
    // frames still give 1.
    if (run.clips != clips) out << "clips " << run.clips << ", expected " << clips;
    else if (run.overflow != (nonFinite ? 1 : 0)) out << "overflow " << run.overflow;
    else if (run.elapsed != song.frames) out << "elapsed " << run.elapsed;
    return out.str();
}

TEST(PerFrameEquivalence, RandomSongsBlockSizesAndOverridesMatchThePerFrameRules) {
    const uint32_t fixedSizes[] = {1, 7, 96, 441, 512, 4096};
    for (uint64_t seed = 1; seed <= 120; ++seed) {
        const Song song = randomSong(seed);
        KernelPtr k = startSong(song);
        ASSERT_NE(k, nullptr) << seed;
        // A seed different from the song's keeps the choices made here from replaying the draws
        // that built the song.
        std::mt19937_64 rng(seed * 7919);
        const bool specials = chance(rng, 0.3);
        const int scheme = static_cast<int>(uniform(rng, 0, 6));
        CycleOptions options;
        options.frames = song.frames;
        // The fraction checks that a sample time between whole frames does not shift the elapsed
        // clock, as the origin is truncated.
        options.firstSampleTime = static_cast<double>(uniform(rng, 0, 1'000'000)) + 0.25;
        options.specials = specials;
        options.blockSize = [&](int64_t) {
            // Schemes 0 to 5 keep one fixed size for the whole run, and scheme 6 draws a new size
            // for each block.
            return scheme < 6 ? fixedSizes[scheme] : static_cast<uint32_t>(uniform(rng, 1, 4096));
        };
        // Overrides as "tone" requests make them (at the current clock) and at arbitrary frames,
        // including past passes and the count-in; sometimes none at all.
        options.beforeBlock = [&](int64_t done) {
            if (!chance(rng, 0.15)) return;
            const int64_t slot = uniform(rng, 0, 3);
            int64_t request = 0;
            switch (uniform(rng, 0, 3)) {
                case 0: rv_override(k.get(), static_cast<uint32_t>(slot)); return;
                case 1: request = uniform(rng, 0, done + 2000); break;
                // Aims at frames where a cue or loop edge plays, since a request exactly there is
                // where an off-by-one in the comparison would show.
                case 2: request = playedAt(song.cfg, rng, cueOrEdge(song.cfg, rng)); break;
                default: k->override_word.store(0); return;
            }
            // Uses the encoding of rv_override but with a free choice of frame, which the call
            // itself does not offer. Slot 0 at frame 0 becomes 257. The harness reads the word
            // after this callback, so the record of words includes the change.
            k->override_word.store((request + 1) * 256 + slot + 1);
        };
        const CycleRun run = harness::renderCycles(k.get(), options);
        // The inputs are generated again for the comparison, so the specials flag must be the one
        // the run was rendered with.
        const std::string difference = firstDifference(song, run, specials);
        ASSERT_TRUE(difference.empty()) << "seed " << seed << ", block scheme " << scheme << ": "
                                        << difference;
    }
}

TEST(PerFrameEquivalence, GainOfEveryFrameMatchesForAnyOverrideWord) {
    for (uint64_t seed = 500; seed < 525; ++seed) {
        const Song song = randomSong(seed);
        KernelPtr k = startSong(song);
        ASSERT_NE(k, nullptr);
        std::mt19937_64 rng(seed);
        for (int w = 0; w < 5; ++w) {
            const int64_t request = w % 2 == 0 ? uniform(rng, 0, song.frames)
                                               : playedAt(song.cfg, rng, cueOrEdge(song.cfg, rng));
            // The first round has no override. In the others the low part is 1 to 4, the slot plus
            // 1.
            const int64_t word = w == 0 ? 0 : (request + 1) * 256 + uniform(rng, 1, 4);
            k->override_word.store(word);
            // Frames before 0 and slots -1 and 4 lie outside the valid ranges; the kernel must
            // agree with the reference there too.
            for (int64_t b = -10; b < song.frames; ++b) {
                for (int32_t s = -1; s <= 4; ++s) {
                    ASSERT_EQ(rv_gain(k.get(), s, b), reference::gain(song.cfg, word, s, b))
                        << "seed " << seed << " word " << word << " slot " << s << " frame " << b;
                }
            }
        }
    }
}

TEST(PerFrameEquivalence, BlockSizeNeverChangesASample) {
    const uint32_t sizes[] = {1, 96, 441, 512, 4096, 0 /* random */};
    for (uint64_t seed = 900; seed < 912; ++seed) {
        const Song song = randomSong(seed);
        CycleRun runs[6];
        for (int i = 0; i < 6; ++i) {
            KernelPtr k = startSong(song);
            ASSERT_NE(k, nullptr);
            // One override, fixed before playback, that falls due in the middle of the run.
            k->override_word.store((song.frames / 2 + 1) * 256 + 3);
            std::mt19937_64 rng(seed + static_cast<uint64_t>(i));
            CycleOptions options;
            options.frames = song.frames;
            options.firstSampleTime = 48'000.0;
            options.specials = true;
            options.blockSize = [&](int64_t) {
                return sizes[i] != 0 ? sizes[i] : static_cast<uint32_t>(uniform(rng, 1, 4096));
            };
            // Stage inputs depend on the frame number and not on the block, so the six runs
            // receive identical signals however they are divided.
            runs[i] = harness::renderCycles(k.get(), options);
        }
        // The run with blocks of one frame is the baseline for the other five.
        for (int i = 1; i < 6; ++i) {
            for (int stage = 0; stage < harness::kStages; ++stage) {
                const auto &x = runs[0].out[stage];
                const auto &y = runs[i].out[stage];
                ASSERT_EQ(x.first.size(), y.first.size());
                for (size_t f = 0; f < x.first.size(); ++f) {
                    // Plain equality would fail on matching NaN samples, which the specials put
                    // into the signals.
                    ASSERT_TRUE(harness::sameSample(x.first[f], y.first[f]) &&
                                harness::sameSample(x.second[f], y.second[f]))
                        << "seed " << seed << " size " << sizes[i] << " stage " << stage << " frame " << f;
                }
            }
            for (int row = 0; row < 4; ++row) {
                ASSERT_EQ(runs[0].rowTimes[row], runs[i].rowTimes[row]) << row;
                ASSERT_EQ(runs[0].rows[row].first.size(), runs[i].rows[row].first.size());
                for (size_t f = 0; f < runs[0].rows[row].first.size(); ++f) {
                    ASSERT_TRUE(harness::sameSample(runs[0].rows[row].first[f], runs[i].rows[row].first[f]) &&
                                harness::sameSample(runs[0].rows[row].second[f], runs[i].rows[row].second[f]))
                        << "row " << row << " frame " << f;
                }
            }
            EXPECT_EQ(runs[0].clips, runs[i].clips);
            EXPECT_EQ(runs[0].overflow, runs[i].overflow);
            EXPECT_EQ(runs[0].elapsed, runs[i].elapsed);
        }
    }
}


// Words that carry a held sound, as requests made while another one sounds store them: the
// kernel's gain and its block-wise stages follow the per-frame rules for any such word.
TEST(PerFrameEquivalence, GainAndStagesMatchForWordsThatCarryAHeldSound) {
    for (uint64_t seed = 700; seed < 730; ++seed) {
        const Song song = randomSong(seed);
        std::mt19937_64 rng(seed);
        for (int w = 0; w < 4; ++w) {
            int64_t weights[4] = {0, 0, 0, 0};
            if (w == 0) {
                // The weights share out a total of 480 among the four slots; here one slot holds
                // all of it.
                weights[uniform(rng, 0, 3)] = 480;  // one slot, the usual case
            } else {
                int64_t left = 480;
                for (int s = 0; s < 3; ++s) {
                    // Each draw takes part of what is left and slot 3 gets the rest, so the sum
                    // stays 480. Draws of 200, 180 and 60 leave 40.
                    weights[s] = uniform(rng, 0, left);
                    left -= weights[s];
                }
                weights[3] = left;
            }
            const int64_t request = w % 2 == 0 ? uniform(rng, 0, song.frames)
                                               : playedAt(song.cfg, rng, cueOrEdge(song.cfg, rng));
            const auto slot = static_cast<int32_t>(uniform(rng, 0, 3));
            const int64_t word = reference::heldWord(request, slot, weights);
            // Each word gets a fresh kernel, because the render below moves the clock and fills
            // the counters that firstDifference compares from zero.
            KernelPtr k = startSong(song);
            ASSERT_NE(k, nullptr);
            k->override_word.store(word);
            for (int64_t b = -10; b < song.frames; ++b) {
                for (int32_t s = -1; s <= 4; ++s) {
                    ASSERT_EQ(rv_gain(k.get(), s, b), reference::gain(song.cfg, word, s, b))
                        << "seed " << seed << " word " << word << " slot " << s << " frame " << b;
                }
            }
            // The gain was checked frame by frame above; the same word now goes through the stages
            // in random blocks, so both ways of working out the gain are held to the same rules.
            CycleOptions options;
            options.frames = song.frames;
            options.firstSampleTime = 1000.0;
            options.blockSize = [&](int64_t) { return static_cast<uint32_t>(uniform(rng, 1, 700)); };
            const CycleRun run = harness::renderCycles(k.get(), options);
            const std::string difference = firstDifference(song, run, false);
            ASSERT_TRUE(difference.empty()) << "seed " << seed << " word " << word << ": " << difference;
        }
    }
}

}  // namespace
