// A deliberately plain model of the kernel's per-frame rules, written straight from their
// definition: one frame at a time, a binary search over the cues for every frame and slot, no
// spans, no caching. The tests compare the kernel with it sample for sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace reference {

// Two clocks meet here: elapsed frames, which include the count-in, and song positions, which the
// cues and the loop use. cueFrames and cueSlots are parallel, and cueFrames must ascend for the
// binary search in gain.
struct Config {
    int64_t start = 0;
    int64_t end = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int32_t repeats = 0;
    int64_t countIn = 0;
    int64_t beat = 0;
    int64_t silenceBefore = 0;
    int32_t inputChannel = 0;
    std::vector<int64_t> cueFrames;
    std::vector<int32_t> cueSlots;

    bool loop() const { return loopStart < loopEnd; }
    int64_t loopLength() const { return loopEnd - loopStart; }
};

// Maps an elapsed frame to a song position, or nothing during the count-in and after the end. With
// no count-in and a loop of 1000 to 6000, frame 5240 gives 1000 + 240 = 1240; with three repeats,
// frame 15000 gives nothing. Repeats of zero or less loop without end.
inline std::optional<int64_t> position(const Config &cfg, int64_t e) {
    const int64_t c = e - cfg.countIn;
    if (c < 0) return std::nullopt;
    if (cfg.loop()) {
        const int64_t length = cfg.loopLength();
        if (cfg.repeats > 0 && c >= length * cfg.repeats) return std::nullopt;
        return cfg.loopStart + c % length;
    }
    const int64_t p = cfg.start + c;
    if (p < cfg.end) return p;
    return std::nullopt;
}

inline int64_t positionOrMinusOne(const Config &cfg, int64_t e) {
    const auto p = position(cfg, e);
    return p ? *p : -1;
}

inline int64_t cueCountAtOrBefore(const Config &cfg, int64_t frame) {
    int64_t n = 0;
    for (int64_t f : cfg.cueFrames) n += f <= frame ? 1 : 0;
    return n;
}

inline int64_t cueCountBefore(const Config &cfg, int64_t frame) {
    int64_t n = 0;
    for (int64_t f : cfg.cueFrames) n += f < frame ? 1 : 0;
    return n;
}

// Reduces every case to three values: t is the slot fading in, u the slot fading out and w the
// frames since the fade began. The cues set them first, then a loop wrap and then an override may
// replace them.
inline float gain(const Config &cfg, int64_t word, int32_t s, int64_t b) {
    if (b < cfg.silenceBefore) return 0.0f;
    const int64_t h = b - cfg.countIn;
    if (h < 0) return 0.0f;
    const auto pc = position(cfg, b);
    if (!pc || *pc < 0) return 0.0f;
    const int64_t c = *pc;
    const auto count = static_cast<int64_t>(cfg.cueFrames.size());
    if (count == 0) return 0.0f;

    int64_t lo = 0;
    int64_t hi = count - 1;
    int64_t idx = -1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        // Of several cues on the same frame, the last one wins.
        if (cfg.cueFrames[mid] <= c) {
            idx = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (idx < 0) return 0.0f;
    int32_t t = cfg.cueSlots[idx];
    int32_t u = idx > 0 ? cfg.cueSlots[idx - 1] : t;
    int64_t w = c - cfg.cueFrames[idx];

    const bool loop = cfg.loop();
    const int64_t length = cfg.loopLength();
    if (loop && h >= length) {
        const int64_t e = h % length;
        // w >= e holds only when the current cue is at or before the loop start; a later cue keeps
        // its own fade.
        if (e <= 479 && w >= e) {
            for (int64_t i = 0; i < count; ++i) {
                if (cfg.cueFrames[i] < cfg.loopEnd) u = cfg.cueSlots[i];
            }
            w = e;
        }
    }

    if (word != 0) {
        // The word holds (request + 1) * 256 + slot + 1, so zero can mean no override. Slot 1 at
        // frame 4000 is 4001 * 256 + 2 = 1024258.
        const auto bits = static_cast<uint64_t>(word);
        const auto request = static_cast<int64_t>(bits / 256u - 1u);
        const auto slot = static_cast<int32_t>(bits % 256u) - 1;
        const int64_t g = positionOrMinusOne(cfg, request);
        if (b >= request && g >= 0) {
            const bool samePass =
                !loop || (b - cfg.countIn) / length == (request - cfg.countIn) / length;
            if (samePass) {
                // An override placed at or after the current cue takes over; one placed between
                // the previous cue and this one is only what this cue fades from. Once two cues
                // have passed it, it has no effect.
                if (cfg.cueFrames[idx] <= g) {
                    u = t;
                    t = slot;
                    w = b - request;
                } else if (idx > 0 && cfg.cueFrames[idx - 1] <= g) {
                    u = slot;
                }
            } else if (loop && (b - cfg.countIn) / length == (request - cfg.countIn) / length + 1) {
                // The request colours the next wrap only if no cue follows it before the loop end,
                // which the equal counts show.
                const int64_t e = h % length;
                if (e <= 479 && w >= e &&
                    cueCountAtOrBefore(cfg, g) == cueCountBefore(cfg, cfg.loopEnd)) {
                    u = slot;
                }
            }
        }
    }

    // Without this, a fade from a slot to itself would start at zero gain.
    if (t == u) return s == t ? 1.0f : 0.0f;
    const float x = std::min(static_cast<float>(w) / 480.0f, 1.0f);
    if (s == t) return x;
    if (s == u) return 1.0f - x;
    return 0.0f;
}

inline float click(int64_t g) {
    const auto frame = static_cast<float>(g);
    return (1.0f - frame / 960.0f) * (0.04f * std::sin(frame * 6283.1855f / 48000.0f));
}

struct Source {
    std::vector<float> first;
    std::vector<float> second;
};

// One frame of a source while the kernel runs. Frames before elapsed frame 0 carry no click.
inline std::pair<float, float> sourceFrame(const Config &cfg, const Source &src, int source,
                                           int64_t e) {
    const int64_t f = positionOrMinusOne(cfg, e);
    float a = 0.0f;
    float b = 0.0f;
    if (f >= 0 && f < static_cast<int64_t>(src.first.size())) {
        a = src.first[f];
        b = src.second[f];
    }
    // The beat test also keeps the modulo below from dividing by zero.
    if (source == 0 && e >= 0 && e < cfg.countIn && cfg.beat >= 1) {
        const int64_t g = e % cfg.beat;
        if (g <= 959) a = b = click(g);
    }
    if (cfg.loop() && f >= 0) {
        // The distance to the nearer loop edge is 0 on both the first and the last frame, so each
        // pass starts and ends silent; 120 frames in, the fade is 0.5.
        const int64_t d = std::min(f - cfg.loopStart, cfg.loopEnd - f - 1);
        const float fade = std::min(static_cast<float>(d) / 240.0f, 1.0f);
        a *= fade;
        b *= fade;
    }
    return {a, b};
}

inline std::pair<float, float> inputFrame(const Config &cfg, float first, float second) {
    float v = cfg.inputChannel == 0 ? first : second;
    if (!std::isfinite(v)) v = 0.0f;
    return {v, v};
}

struct FinalFrame {
    float first;   // after the guard and the limiter (what the mix row captures)
    float second;
    bool clipped;
    bool nonFinite;
};

inline FinalFrame finalFrame(float a, float b) {
    FinalFrame out{a, b, false, false};
    if (!std::isfinite(a) || !std::isfinite(b)) {
        out.first = out.second = 0.0f;
        out.nonFinite = true;
    }
    // Tested before clamping, and after a non-finite frame was zeroed, so such a frame never
    // counts as clipped.
    out.clipped = std::fabs(out.first) > 0.95f || std::fabs(out.second) > 0.95f;
    out.first = std::clamp(out.first, -0.95f, 0.95f);
    out.second = std::clamp(out.second, -0.95f, 0.95f);
    return out;
}

}  // namespace reference
