// The per-frame loops of the stages, written once for two kinds of buffer pairs. Stages work in
// place on a pair of channel buffers. When the two buffers do not overlap, the loops run through
// restrict-qualified pointers (apart_loops.cpp) so the compiler can process groups of frames at
// once; when they overlap, the same loop runs frame by frame in order, which defines the result.
#pragma once

#include "kernel_record.h"

#include <bit>
#include <cstdint>

namespace rv {

using Apart = float *__restrict;
using Overlapping = float *;

inline bool buffersApart(const float *first, const float *second, int64_t frames) {
    const auto a = reinterpret_cast<uintptr_t>(first);
    const auto b = reinterpret_cast<uintptr_t>(second);
    const auto bytes = static_cast<uintptr_t>(frames) * sizeof(float);
    return a + bytes <= b || b + bytes <= a;
}

// A finite float minus itself is zero; infinities and NaN give NaN.
inline bool isFiniteSample(float v) { return v - v == 0.0f; }

template <typename Ptr>
inline void fillSilence(Ptr first, Ptr second, int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
        first[i] = 0.0f;
        second[i] = 0.0f;
    }
}

template <typename Ptr>
inline void scaleFrames(Ptr first, Ptr second, int64_t frames, float gain) {
    for (int64_t i = 0; i < frames; ++i) {
        first[i] *= gain;
        second[i] *= gain;
    }
}

// Tone crossfade: gain progress / 480 (fading in) or 1 - progress / 480 (fading out) for frames
// whose progress is below 480.
template <typename Ptr>
inline void rampFrames(Ptr first, Ptr second, int64_t frames, int64_t progress, bool fadingIn) {
    const auto start = static_cast<int32_t>(progress);
    const int32_t count = static_cast<int32_t>(frames);
    const float length = static_cast<float>(kCrossfadeFrames);
    if (fadingIn) {
        for (int32_t i = 0; i < count; ++i) {
            const float gain = static_cast<float>(start + i) / length;
            first[i] *= gain;
            second[i] *= gain;
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            const float gain = 1.0f - static_cast<float>(start + i) / length;
            first[i] *= gain;
            second[i] *= gain;
        }
    }
}

// Input stage: the chosen channel, with non-finite samples replaced by silence, on both.
template <typename Ptr>
inline void selectInput(Ptr first, Ptr second, int64_t frames, bool useSecond) {
    if (useSecond) {
        for (int64_t i = 0; i < frames; ++i) {
            float v = second[i];
            v = isFiniteSample(v) ? v : 0.0f;
            first[i] = v;
            second[i] = v;
        }
    } else {
        for (int64_t i = 0; i < frames; ++i) {
            float v = first[i];
            v = isFiniteSample(v) ? v : 0.0f;
            first[i] = v;
            second[i] = v;
        }
    }
}

// The same while capturing: each result also goes to the dry row's entries.
inline void selectInputCapturing(float *__restrict first, float *__restrict second,
                                 float *__restrict rowFirst, float *__restrict rowSecond,
                                 int64_t frames, bool useSecond) {
    const float *selected = useSecond ? second : first;
    for (int64_t i = 0; i < frames; ++i) {
        float v = selected[i];
        v = isFiniteSample(v) ? v : 0.0f;
        first[i] = v;
        second[i] = v;
        rowFirst[i] = v;
        rowSecond[i] = v;
    }
}

struct LimitResult {
    int64_t clippedFrames = 0;
    bool nonFinite = false;
};

// Final-stage guard and limiter for one frame: a frame with a non-finite sample becomes
// silence; a frame with either sample beyond the threshold counts once and both samples are
// clamped. Worked on the bit patterns, where it needs only integer masks: for finite floats the
// magnitude bits order like the magnitudes, and clamping keeps the sign bit.
struct LimitedFrame {
    float first;
    float second;
    int32_t clippedMask;    // all ones when the frame clipped
    int32_t nonFiniteMask;  // all ones when the frame carried a non-finite sample
};

inline LimitedFrame limitFrame(float first, float second) {
    constexpr int32_t kMagnitude = 0x7fffffff;
    constexpr int32_t kInfinity = 0x7f800000;
    constexpr int32_t kLimitBits = std::bit_cast<int32_t>(kLimit);
    auto a = std::bit_cast<int32_t>(first);
    auto b = std::bit_cast<int32_t>(second);
    const int32_t bad =
        -static_cast<int32_t>(((a & kMagnitude) >= kInfinity) | ((b & kMagnitude) >= kInfinity));
    a &= ~bad;
    b &= ~bad;
    const int32_t overA = -static_cast<int32_t>((a & kMagnitude) > kLimitBits);
    const int32_t overB = -static_cast<int32_t>((b & kMagnitude) > kLimitBits);
    a = (a & ~overA) | (((a & ~kMagnitude) | kLimitBits) & overA);
    b = (b & ~overB) | (((b & ~kMagnitude) | kLimitBits) & overB);
    return {std::bit_cast<float>(a), std::bit_cast<float>(b), overA | overB, bad};
}

template <typename Ptr>
inline LimitResult limitFrames(Ptr first, Ptr second, int64_t frames) {
    int32_t clipped = 0;
    int32_t nonFinite = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const LimitedFrame f = limitFrame(first[i], second[i]);
        clipped -= f.clippedMask;
        nonFinite |= f.nonFiniteMask;
        first[i] = f.first;
        second[i] = f.second;
    }
    return {static_cast<uint32_t>(clipped), nonFinite != 0};
}

// The whole final stage in one pass over buffers that do not overlap: guard and limiter, the
// limited frame to the mix row (when capturing), then the monitor level.
template <bool Capture>
inline LimitResult limitCaptureScale(float *__restrict first, float *__restrict second,
                                     float *__restrict mixFirst, float *__restrict mixSecond,
                                     int64_t frames, float level) {
    int32_t clipped = 0;
    int32_t nonFinite = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const LimitedFrame f = limitFrame(first[i], second[i]);
        clipped -= f.clippedMask;
        nonFinite |= f.nonFiniteMask;
        if constexpr (Capture) {
            mixFirst[i] = f.first;
            mixSecond[i] = f.second;
        }
        first[i] = f.first * level;
        second[i] = f.second * level;
    }
    return {static_cast<uint32_t>(clipped), nonFinite != 0};
}

}  // namespace rv
