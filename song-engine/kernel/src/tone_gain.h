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
    // A tone request is in force and sets the target (it came after the cue in force began,
    // in the same pass).
    bool requested = false;
    // The fade runs out of a blend of several slots rather than out of `source`: each slot
    // starts at held[slot] / 480 and falls with the blend while the target rises.
    bool mixed = false;
    int32_t held[kSlots] = {};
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
    if (span.mixed) {
        const float x = fadeFraction(span.progress + offset);
        float start = 0.0f;
        if (slot >= 0 && slot < kSlots) {
            start = static_cast<float>(span.held[slot]) / static_cast<float>(kCrossfadeFrames);
        }
        const float held = (1.0f - x) * start;
        return slot == span.target ? x + held : held;
    }
    if (span.target == span.source) return slot == span.target ? 1.0f : 0.0f;
    const float x = fadeFraction(span.progress + offset);
    if (slot == span.target) return x;
    if (slot == span.source) return 1.0f - x;
    return 0.0f;
}

// The override word. A request that finds no earlier request sounding is stored as
// (requestFrame + 1) * 256 + (slot + 1): its fade starts from the planned slot.
//
// A request made while an earlier request still sounds must fade out of what is sounding, or
// the planned slot would jump back in at the request frame and click. The word then also
// carries that sound, as a blend of the four slots in whole 480ths (a single slot at 480 in the
// usual case), so that the render thread reads the request and the sound it leaves from one
// atomic load and can never pair a new request with an old blend. Layout of such a word:
//   bit 63       1 (marks the layout; the plain word never sets it)
//   bits 61-62   requested slot
//   bits 52-60, 43-51, 34-42   held weight of slots 0, 1 and 2 (slot 3 holds the rest of 480)
//   bits 0-33    request frame
// Request frames from 2^34 on (99 hours into a run) do not fit; such a request is stored plain.
inline constexpr int64_t kHeldFrameLimit = int64_t{1} << 34;

// Weights of the four slots in 480ths, summing to 480.
struct HeldBlend {
    int32_t weight[kSlots] = {};
};

// Decoded override word: request frame and slot; `active` is false for the empty word.
// `fromHeld` says the fade starts from `held` instead of from the planned slot.
struct Override {
    bool active = false;
    int64_t requestFrame = 0;
    int32_t slot = 0;
    bool fromHeld = false;
    HeldBlend held;
};

inline int64_t encodeOverride(int64_t requestFrame, uint32_t slot) {
    return static_cast<int64_t>((static_cast<uint64_t>(requestFrame) + 1u) * 256u + (slot + 1u));
}

// The word of a request that fades out of `held`; the caller keeps 0 <= requestFrame <
// kHeldFrameLimit.
inline int64_t encodeOverrideFrom(int64_t requestFrame, uint32_t slot, const HeldBlend &held) {
    uint64_t bits = uint64_t{1} << 63;
    bits |= static_cast<uint64_t>(slot & 3u) << 61;
    bits |= static_cast<uint64_t>(held.weight[0]) << 52;
    bits |= static_cast<uint64_t>(held.weight[1]) << 43;
    bits |= static_cast<uint64_t>(held.weight[2]) << 34;
    bits |= static_cast<uint64_t>(requestFrame);
    return static_cast<int64_t>(bits);
}

inline Override decodeOverride(int64_t word) {
    if (word == 0) return {};
    const auto bits = static_cast<uint64_t>(word);
    if ((bits >> 63) == 0) {
        return {true, static_cast<int64_t>((bits >> 8) - 1u), static_cast<int32_t>(bits & 255u) - 1,
                false, {}};
    }
    Override request;
    request.active = true;
    request.requestFrame = static_cast<int64_t>(bits & (static_cast<uint64_t>(kHeldFrameLimit) - 1u));
    request.slot = static_cast<int32_t>((bits >> 61) & 3u);
    const auto w0 = static_cast<int32_t>((bits >> 52) & 511u);
    const auto w1 = static_cast<int32_t>((bits >> 43) & 511u);
    const auto w2 = static_cast<int32_t>((bits >> 34) & 511u);
    const int32_t rest = static_cast<int32_t>(kCrossfadeFrames) - w0 - w1 - w2;
    // Weights beyond a whole never come from rv_override; such a word fades from the plan.
    if (rest >= 0) {
        request.fromHeld = true;
        request.held = {{w0, w1, w2, rest}};
    }
    return request;
}

// The word rv_override stores for a request of `slot` at elapsed frame `frame`, while
// `previousWord` is in force.
int64_t requestWord(const rv_kernel &k, int64_t previousWord, int64_t frame, uint32_t slot);

}  // namespace rv
