#include "tone_gain.h"

#include "render_clock.h"
#include "song_position.h"

#include <algorithm>
#include <array>

namespace rv {
namespace {

// Number of cues whose frame is at most `frame`.
int32_t cuesAtOrBefore(const rv_kernel &k, int64_t frame) {
    const int64_t *end = k.cue_frames + k.cue_count;
    return static_cast<int32_t>(std::upper_bound(k.cue_frames, end, frame) - k.cue_frames);
}

// The fade of a request that carries the sound it interrupts starts from that sound: one slot
// (the usual case) is an ordinary fade out of it, a blend fades out as a whole.
void holdBlend(GainSpan &span, int32_t &source, const HeldBlend &held) {
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        if (held.weight[slot] == kCrossfadeFrames) {
            source = slot;
            return;
        }
    }
    span.mixed = true;
    for (int32_t slot = 0; slot < kSlots; ++slot) span.held[slot] = held.weight[slot];
}

// Weights of the slots, in 480ths of 480ths, `progress` frames into the fade of `span`.
std::array<int64_t, kSlots> blendAt(const GainSpan &span, int64_t progress) {
    const int64_t in = std::min(progress, kCrossfadeFrames);
    std::array<int64_t, kSlots> parts{};
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        const int64_t from = span.mixed ? span.held[slot] : (slot == span.source ? kCrossfadeFrames : 0);
        parts[slot] = (kCrossfadeFrames - in) * from;
        if (slot == span.target) parts[slot] += kCrossfadeFrames * in;
    }
    return parts;
}

}  // namespace

int64_t requestWord(const rv_kernel &k, int64_t previousWord, int64_t frame, uint32_t slot) {
    const int64_t plain = encodeOverride(frame, slot);
    if (frame < 0 || frame >= kHeldFrameLimit) return plain;
    // Only a request that is in force at this frame changes what sounds here; anything else
    // (no request, one from another pass or before the cue in force) leaves the planned slots,
    // and the plain word fades from those as it always did.
    const GainSpan now = gainSpan(k, frame, previousWord, 1);
    if (now.silent || !now.requested) return plain;

    // What sounds at the request frame, in whole 480ths. A fade out of one slot, or a finished
    // fade, is always whole there. Only a request that interrupted an earlier one mid-fade, and
    // is itself interrupted mid-fade, sounds three slots at once in fractions of 480ths; the
    // blend is then taken one frame earlier (that frame still belongs to the same fade, since
    // it is at least one frame old) and rounded to the nearest 480ths keeping the sum. The
    // rounding moves no slot by a whole 480th, so the step into the request frame stays under
    // one fade step, as everywhere else.
    std::array<int64_t, kSlots> parts = blendAt(now, now.progress);
    const bool whole = std::all_of(parts.begin(), parts.end(),
                                   [](int64_t part) { return part % kCrossfadeFrames == 0; });
    if (!whole) parts = blendAt(now, now.progress - 1);
    HeldBlend held;
    int64_t left = kCrossfadeFrames;
    for (int32_t s = 0; s < kSlots; ++s) {
        held.weight[s] = static_cast<int32_t>(parts[s] / kCrossfadeFrames);
        left -= held.weight[s];
    }
    for (; left > 0; --left) {
        int32_t best = 0;
        for (int32_t s = 1; s < kSlots; ++s) {
            if (parts[s] % kCrossfadeFrames > parts[best] % kCrossfadeFrames) best = s;
        }
        ++held.weight[best];
        parts[best] -= parts[best] % kCrossfadeFrames;
    }
    return encodeOverrideFrom(frame, slot, held);
}

GainSpan gainSpan(const rv_kernel &k, int64_t frame, int64_t overrideWord, int64_t maxLength) {
    GainSpan span;
    span.length = maxLength;
    const auto endWithin = [&span](int64_t frames) {
        if (frames < span.length) span.length = frames;
    };

    if (frame < k.silence_before) {
        endWithin(k.silence_before - frame);
        return span;
    }
    const int64_t sinceCountIn = frame - k.count_in_frames;
    if (sinceCountIn < 0) {
        endWithin(-sinceCountIn);
        return span;
    }
    const PositionSpan position = positionSpan(k, frame);
    endWithin(position.length);
    if (!position.has) return span;
    const int64_t c = position.position;
    if (c < 0) {
        endWithin(-c);
        return span;
    }
    if (k.cue_count == 0) return span;
    const int32_t idx = cuesAtOrBefore(k, c) - 1;
    if (idx < 0) {
        endWithin(k.cue_frames[0] - c);
        return span;
    }
    if (idx + 1 < k.cue_count) endWithin(k.cue_frames[idx + 1] - c);

    int32_t target = k.cue_slots[idx];
    int32_t source = idx > 0 ? k.cue_slots[idx - 1] : target;
    int64_t progress = c - k.cue_frames[idx];

    // Loop wrap: in the first 480 frames of a later pass, a cue in force since the loop start
    // fades in from the slot that sounded at the end of the previous pass.
    const int64_t loopLength = k.derived.loopLength;
    bool wrapped = false;
    if (k.derived.loop && sinceCountIn >= loopLength) {
        const int64_t intoPass = c - k.loop_start;
        if (intoPass < kCrossfadeFrames) {
            endWithin(kCrossfadeFrames - intoPass);
            if (progress >= intoPass) {
                source = k.derived.wrapSlot;
                progress = intoPass;
                wrapped = true;
            }
        }
    }

    // Manual override: from its request frame it fades into the requested slot until the next
    // cue or, in a loop, the end of the pass (whose wrap then fades from the requested slot
    // unless a cue came between). It fades out of the planned slot, or out of the sound its word
    // carries when it interrupted an earlier request (see requestWord).
    const Override request = decodeOverride(overrideWord);
    if (request.active) {
        const int64_t requested = songPosition(k, request.requestFrame);
        if (requested >= 0) {
            if (frame < request.requestFrame) {
                endWithin(request.requestFrame - frame);
            } else {
                bool samePass = true;
                bool nextPass = false;
                if (k.derived.loop) {
                    const int64_t pass = sinceCountIn / loopLength;
                    const int64_t requestPass = (request.requestFrame - k.count_in_frames) / loopLength;
                    samePass = pass == requestPass;
                    nextPass = pass == requestPass + 1;
                }
                if (samePass) {
                    if (k.cue_frames[idx] <= requested) {
                        source = target;
                        target = request.slot;
                        progress = frame - request.requestFrame;
                        span.requested = true;
                        if (request.fromHeld) holdBlend(span, source, request.held);
                    } else if (idx > 0 && k.cue_frames[idx - 1] <= requested) {
                        source = request.slot;
                    }
                } else if (nextPass && wrapped &&
                           cuesAtOrBefore(k, requested) == k.derived.cuesBeforeLoopEnd) {
                    source = request.slot;
                }
            }
        }
    }

    span.silent = false;
    span.target = target;
    span.source = source;
    span.progress = progress;
    return span;
}

}  // namespace rv

extern "C" float rv_gain(const rv_kernel *kernel, int32_t slot, int64_t elapsed) {
    if (kernel == nullptr) return 0.0f;
    const int64_t word = kernel->override_word.load(rv::kLoad);
    // Every frame before 0 lies before silence_before (never negative) and is silent, so far
    // negative frames can be pinned without changing a result.
    const int64_t frame = elapsed < -rv::kElapsedLimit ? -rv::kElapsedLimit : elapsed;
    const rv::GainSpan span = rv::gainSpan(*kernel, frame, word, 1);
    return rv::spanGain(span, slot, 0);
}
