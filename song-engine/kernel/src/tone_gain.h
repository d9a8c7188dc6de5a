// Gains of the tone slots. Cue boundaries, loop wraps and manual overrides become 480-frame
// linear crossfades from one slot (the source) to another (the target).
//
// Between a handful of boundaries (silence end, count-in end, cues, pass ends, the end of the
// wrap window, the override frame) the choice of slots stays fixed and the crossfade progress
// grows by one per frame, so the gains are piecewise linear in the frame. A GainSpan describes
// one such piece; the stages walk a block piece by piece instead of searching the cues for
// every frame and slot.
#pragma once

#include "kernel_record.h"

#include <cstdint>

namespace rv {

struct GainSpan {
    bool silent = true;    // every slot has gain 0
    int32_t target = 0;    // slot that fades in (t)
    int32_t source = 0;    // slot that fades out (u); equal to target when no fade is running
    int64_t progress = 0;  // crossfade progress (w) at the span's first frame
    int64_t length = 1;    // frames in the span, at least 1
};

// The span that starts at elapsed frame `frame`, at most `maxLength` frames long, with the
// given override word in force.
GainSpan gainSpan(const rv_kernel &k, int64_t frame, int64_t overrideWord, int64_t maxLength);

// Crossfade fraction after `progress` frames of a fade: progress / 480 in 32-bit floats,
// reaching 1 at the end of the fade.
inline float fadeFraction(int64_t progress) {
    if (progress >= kCrossfadeFrames) return 1.0f;
    return static_cast<float>(static_cast<int32_t>(progress)) / static_cast<float>(kCrossfadeFrames);
}

// Gain of `slot` at offset `offset` inside the span.
inline float spanGain(const GainSpan &span, int32_t slot, int64_t offset) {
    if (span.silent) return 0.0f;
    if (span.target == span.source) return slot == span.target ? 1.0f : 0.0f;
    const float x = fadeFraction(span.progress + offset);
    if (slot == span.target) return x;
    if (slot == span.source) return 1.0f - x;
    return 0.0f;
}

// Decoded override word: request frame and slot; `active` is false for the empty word.
struct Override {
    bool active = false;
    int64_t requestFrame = 0;
    int32_t slot = 0;
};

inline int64_t encodeOverride(int64_t requestFrame, uint32_t slot) {
    return static_cast<int64_t>((static_cast<uint64_t>(requestFrame) + 1u) * 256u + (slot + 1u));
}

inline Override decodeOverride(int64_t word) {
    if (word == 0) return {};
    const auto bits = static_cast<uint64_t>(word);
    return {true, static_cast<int64_t>((bits >> 8) - 1u), static_cast<int32_t>(bits & 255u) - 1};
}

}  // namespace rv
