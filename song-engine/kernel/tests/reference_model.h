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

// A decoded override word. A word with the top bit set also carries the blend that sounded
// when the request was made (weights of the four slots in 480ths), and the request's fade starts
// from that blend instead of from the planned slot.
struct Request {
    bool active = false;
    int64_t frame = 0;
    int32_t slot = 0;
    bool held = false;
    int64_t weights[4] = {0, 0, 0, 0};
};

inline Request decodeWord(int64_t word) {
    Request r;
    if (word == 0) return r;
    r.active = true;
    const auto bits = static_cast<uint64_t>(word);
    if (bits < (uint64_t{1} << 63)) {
        r.frame = static_cast<int64_t>(bits / 256u - 1u);
        r.slot = static_cast<int32_t>(bits % 256u) - 1;
        return r;
    }
    r.frame = static_cast<int64_t>(bits % (uint64_t{1} << 34));
    r.slot = static_cast<int32_t>((bits >> 61) % 4u);
    r.weights[0] = static_cast<int64_t>((bits >> 52) % 512u);
    r.weights[1] = static_cast<int64_t>((bits >> 43) % 512u);
    r.weights[2] = static_cast<int64_t>((bits >> 34) % 512u);
    r.weights[3] = 480 - r.weights[0] - r.weights[1] - r.weights[2];
    r.held = r.weights[3] >= 0;
    return r;
}

inline int64_t heldWord(int64_t frame, int32_t slot, const int64_t weights[4]) {
    return static_cast<int64_t>((uint64_t{1} << 63) | (static_cast<uint64_t>(slot) << 61) |
                                (static_cast<uint64_t>(weights[0]) << 52) |
                                (static_cast<uint64_t>(weights[1]) << 43) |
                                (static_cast<uint64_t>(weights[2]) << 34) |
                                static_cast<uint64_t>(frame));
}

// What the rules decide for one frame: silence, or a fade from u (or from a held blend) to t
// after w frames.
struct State {
    bool silent = true;
    int32_t t = 0;
    int32_t u = 0;
    int64_t w = 0;
    bool requested = false;  // a request in force set t
    bool blended = false;    // the fade starts from `weights` rather than from u
    int64_t weights[4] = {0, 0, 0, 0};
};

inline State state(const Config &cfg, int64_t word, int64_t b) {
    State st;
    if (b < cfg.silenceBefore) return st;
    const int64_t h = b - cfg.countIn;
    if (h < 0) return st;
    const auto pc = position(cfg, b);
    if (!pc || *pc < 0) return st;
    const int64_t c = *pc;
    const auto count = static_cast<int64_t>(cfg.cueFrames.size());
    if (count == 0) return st;

    int64_t lo = 0;
    int64_t hi = count - 1;
    int64_t idx = -1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        if (cfg.cueFrames[mid] <= c) {
            idx = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (idx < 0) return st;
    st.silent = false;
    int32_t t = cfg.cueSlots[idx];
    int32_t u = idx > 0 ? cfg.cueSlots[idx - 1] : t;
    int64_t w = c - cfg.cueFrames[idx];

    const bool loop = cfg.loop();
    const int64_t length = cfg.loopLength();
    if (loop && h >= length) {
        const int64_t e = h % length;
        if (e <= 479 && w >= e) {
            for (int64_t i = 0; i < count; ++i) {
                if (cfg.cueFrames[i] < cfg.loopEnd) u = cfg.cueSlots[i];
            }
            w = e;
        }
    }

    const Request r = decodeWord(word);
    if (r.active) {
        const int64_t request = r.frame;
        const int32_t slot = r.slot;
        const int64_t g = positionOrMinusOne(cfg, request);
        if (b >= request && g >= 0) {
            const bool samePass =
                !loop || (b - cfg.countIn) / length == (request - cfg.countIn) / length;
            if (samePass) {
                if (cfg.cueFrames[idx] <= g) {
                    u = t;
                    t = slot;
                    w = b - request;
                    st.requested = true;
                    // The one change to the planned-slot rule: a request that carries the
                    // sound it interrupted fades out of that sound.
                    if (r.held) {
                        st.blended = true;
                        for (int i = 0; i < 4; ++i) {
                            st.weights[i] = r.weights[i];
                            if (r.weights[i] == 480) {
                                u = i;
                                st.blended = false;
                            }
                        }
                    }
                } else if (idx > 0 && cfg.cueFrames[idx - 1] <= g) {
                    u = slot;
                }
            } else if (loop && (b - cfg.countIn) / length == (request - cfg.countIn) / length + 1) {
                const int64_t e = h % length;
                if (e <= 479 && w >= e &&
                    cueCountAtOrBefore(cfg, g) == cueCountBefore(cfg, cfg.loopEnd)) {
                    u = slot;
                }
            }
        }
    }
    st.t = t;
    st.u = u;
    st.w = w;
    return st;
}

inline float gain(const Config &cfg, int64_t word, int32_t s, int64_t b) {
    const State st = state(cfg, word, b);
    if (st.silent) return 0.0f;
    const float x = std::min(static_cast<float>(st.w) / 480.0f, 1.0f);
    if (st.blended) {
        const float start = s >= 0 && s < 4 ? static_cast<float>(st.weights[s]) / 480.0f : 0.0f;
        const float held = (1.0f - x) * start;
        return s == st.t ? x + held : held;
    }
    if (st.t == st.u) return s == st.t ? 1.0f : 0.0f;
    if (s == st.t) return x;
    if (s == st.u) return 1.0f - x;
    return 0.0f;
}

// Weights of the four slots in 480ths of 480ths at frame b under a word whose request is in
// force there: the request's slot in by min(w, 480) / 480, the rest from where its fade began.
inline void blendNumerators(const State &st, int64_t w, int64_t out[4]) {
    const int64_t in = std::min<int64_t>(w, 480);
    for (int i = 0; i < 4; ++i) {
        const int64_t from = st.blended ? st.weights[i] : (i == st.u ? 480 : 0);
        out[i] = (480 - in) * from + (i == st.t ? 480 * in : 0);
    }
}

// The word a "tone" request for `slot` at elapsed frame `frame` stores while `previous` is in
// force. When the previous request sets the sound at that frame, the new word carries that
// sound in whole 480ths; if it is not whole there (three slots mid-fade), the sound of the frame
// before, rounded to the nearest 480ths (largest remainders first, lower slot on a tie).
inline int64_t requestWord(const Config &cfg, int64_t previous, int64_t frame, int32_t slot) {
    const int64_t plain = (frame + 1) * 256 + slot + 1;
    if (frame < 0 || frame >= (int64_t{1} << 34)) return plain;
    const State st = state(cfg, previous, frame);
    if (st.silent || !st.requested) return plain;
    int64_t parts[4];
    blendNumerators(st, st.w, parts);
    bool whole = true;
    for (int64_t part : parts) whole = whole && part % 480 == 0;
    if (!whole) blendNumerators(st, st.w - 1, parts);
    int64_t weights[4];
    int64_t left = 480;
    for (int i = 0; i < 4; ++i) {
        weights[i] = parts[i] / 480;
        left -= weights[i];
    }
    bool raised[4] = {false, false, false, false};
    while (left-- > 0) {
        int best = -1;
        for (int i = 0; i < 4; ++i) {
            if (raised[i]) continue;
            if (best < 0 || parts[i] % 480 > parts[best] % 480) best = i;
        }
        raised[best] = true;
        ++weights[best];
    }
    return heldWord(frame, slot, weights);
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
