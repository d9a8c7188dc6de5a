#include "tone_gain.h"

#include "render_clock.h"
#include "song_position.h"

#include <algorithm>

namespace rv {
namespace {

// Number of cues whose frame is at most `frame`.
int32_t cuesAtOrBefore(const rv_kernel &k, int64_t frame) {
    const int64_t *end = k.cue_frames + k.cue_count;
    return static_cast<int32_t>(std::upper_bound(k.cue_frames, end, frame) - k.cue_frames);
}

}  // namespace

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

    // Manual override: from its request frame it fades from the planned slot into the requested
    // one until the next cue or, in a loop, the end of the pass (whose wrap then fades from the
    // requested slot unless a cue came between).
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
