// rv_process: the work each clock stage does on its block, in place.
#include "apart_loops.h"
#include "capture_ring.h"
#include "kernel_record.h"
#include "render_clock.h"
#include "stage_loops.h"
#include "tone_gain.h"


namespace rv {
namespace {

// The loops a stage runs, for buffers that may overlap (every frame in order) and for buffers
// apart (grouped loops).
struct InOrderLoops {
    static void scale(float *first, float *second, int64_t frames, float gain) {
        scaleFrames<Overlapping>(first, second, frames, gain);
    }
    static void ramp(float *first, float *second, int64_t frames, int64_t progress, bool in) {
        rampFrames<Overlapping>(first, second, frames, progress, in);
    }
};

struct ApartLoops {
    static void scale(float *first, float *second, int64_t frames, float gain) {
        apart::scale(first, second, frames, gain);
    }
    static void ramp(float *first, float *second, int64_t frames, int64_t progress, bool in) {
        apart::ramp(first, second, frames, progress, in);
    }
};

// Buffers that may overlap: every frame in order, the capture after the whole block.
void inputStageInOrder(rv_kernel &k, float *first, float *second, int64_t base, uint32_t frames) {
    selectInput<Overlapping>(first, second, frames, k.input_channel != 0);
    captureBlock(k, RV_ROW_DRY, first, second, base, frames);
}

// Buffers apart: one pass that also fills the dry row.
void inputStageApart(rv_kernel &k, float *first, float *second, int64_t base, uint32_t frames) {
    const bool useSecond = k.input_channel != 0;
    const RingWindow window = reserveBlock(k, RV_ROW_DRY, frames);
    if (!window.open) {
        apart::selectInput(first, second, frames, useSecond);
        return;
    }
    int64_t done = 0;
    for (int piece = 0; piece < 2; ++piece) {
        if (window.length[piece] == 0) continue;
        apart::selectInputCapturing(first + done, second + done, window.first[piece],
                                    window.second[piece], window.length[piece], useSecond);
        done += window.length[piece];
    }
    publishBlock(k, RV_ROW_DRY, window, base);
}

void reportLimiter(rv_kernel &k, const LimitResult &limited) {
    if (limited.nonFinite) k.overflow.store(1, kStore);
    // One atomic add per block: the count only has to be right once the block is done.
    if (limited.clippedFrames > 0) k.clips.fetch_add(limited.clippedFrames, kExchange);
}

// Buffers that may overlap: guard and limiter over every frame in order, then the capture of
// the limited block (before the monitor level, so a silent monitor still records the mix), then
// the monitor level.
void finalStageInOrder(rv_kernel &k, float *first, float *second, int64_t base, uint32_t frames) {
    const float level = k.monitor_level.load(kLoad);
    reportLimiter(k, limitFrames<Overlapping>(first, second, frames));
    captureBlock(k, RV_ROW_MIX, first, second, base, frames);
    scaleFrames<Overlapping>(first, second, frames, level);
}

// Buffers apart: the same in one pass, writing the limited frames straight into the mix row.
void finalStageApart(rv_kernel &k, float *first, float *second, int64_t base, uint32_t frames) {
    const float level = k.monitor_level.load(kLoad);
    const RingWindow window = reserveBlock(k, RV_ROW_MIX, frames);
    if (!window.open) {
        reportLimiter(k, apart::limitCaptureScale(first, second, nullptr, nullptr, frames, level));
        return;
    }
    LimitResult total;
    int64_t done = 0;
    for (int piece = 0; piece < 2; ++piece) {
        if (window.length[piece] == 0) continue;
        const LimitResult part =
            apart::limitCaptureScale(first + done, second + done, window.first[piece],
                                     window.second[piece], window.length[piece], level);
        total.clippedFrames += part.clippedFrames;
        total.nonFinite = total.nonFinite || part.nonFinite;
        done += window.length[piece];
    }
    reportLimiter(k, total);
    publishBlock(k, RV_ROW_MIX, window, base);
}

// A fade out of a blend of slots, which only follows a request that interrupted another
// mid-fade: rare and at most 480 frames long, so it is worked frame by frame, in order.
void applyBlendSpan(const GainSpan &span, int32_t slot, float *first, float *second) {
    const int64_t fadeLeft = kCrossfadeFrames - span.progress;
    const int64_t ramp = fadeLeft <= 0 ? 0 : (fadeLeft < span.length ? fadeLeft : span.length);
    for (int64_t i = 0; i < ramp; ++i) {
        const float gain = spanGain(span, slot, i);
        first[i] *= gain;
        second[i] *= gain;
    }
    const float after = slot == span.target ? 1.0f : 0.0f;
    scaleFrames<Overlapping>(first + ramp, second + ramp, span.length - ramp, after);
}

template <typename Loops>
void applyGainSpan(const GainSpan &span, int32_t slot, float *first, float *second) {
    if (!span.silent && span.mixed) {
        applyBlendSpan(span, slot, first, second);
        return;
    }
    const bool fading = !span.silent && span.target != span.source &&
                        (slot == span.target || slot == span.source);
    if (!fading) {
        Loops::scale(first, second, span.length, spanGain(span, slot, 0));
        return;
    }
    const int64_t fadeLeft = kCrossfadeFrames - span.progress;
    const int64_t ramp = fadeLeft <= 0 ? 0 : (fadeLeft < span.length ? fadeLeft : span.length);
    if (ramp > 0) Loops::ramp(first, second, ramp, span.progress, slot == span.target);
    if (ramp < span.length) {
        // Past the fade the target is fully in and the source fully out.
        Loops::scale(first + ramp, second + ramp, span.length - ramp,
                     slot == span.target ? 1.0f : 0.0f);
    }
}

template <typename Loops>
void toneSlotStage(const rv_kernel &k, int32_t slot, float *first, float *second, int64_t base,
                   uint32_t frames) {
    // Read once per block: the whole block follows one word, as if a request that arrives
    // meanwhile had landed just after the block; it is in force from the next block on.
    const int64_t word = k.override_word.load(kLoad);
    int64_t done = 0;
    while (done < frames) {
        const GainSpan span = gainSpan(k, base + done, word, frames - done);
        applyGainSpan<Loops>(span, slot, first + done, second + done);
        done += span.length;
    }
}

template <bool kApart>
void processStage(rv_kernel &k, int32_t role, float *first, float *second, int64_t base,
                  uint32_t frames) {
    switch (role) {
        case RV_ROLE_INPUT:
            if constexpr (kApart) inputStageApart(k, first, second, base, frames);
            else inputStageInOrder(k, first, second, base, frames);
            return;
        case RV_ROLE_POST_TONE: captureBlock(k, RV_ROW_GUITAR, first, second, base, frames); return;
        case RV_ROLE_FINAL:
            if constexpr (kApart) finalStageApart(k, first, second, base, frames);
            else finalStageInOrder(k, first, second, base, frames);
            return;
        default: break;
    }
    // Roles above the last slot keep gain 0 and fall silent; other negative roles pass through.
    if (role < 0) return;
    if constexpr (kApart) toneSlotStage<ApartLoops>(k, role, first, second, base, frames);
    else toneSlotStage<InOrderLoops>(k, role, first, second, base, frames);
}

}  // namespace
}  // namespace rv

extern "C" void rv_process(rv_kernel *kernel, int32_t role, uint32_t frames, float *first,
                           float *second, double sample_time) {
    if (first == nullptr || second == nullptr) return;
    if (kernel == nullptr) {
        rv::fillSilence<rv::Overlapping>(first, second, frames);
        return;
    }
    rv_kernel &k = *kernel;
    const int64_t base = rv::blockBase(k, sample_time);
    if (k.running.load(rv::kLoad) != 1) {
        rv::fillSilence<rv::Overlapping>(first, second, frames);
        return;
    }
    if (rv::buffersApart(first, second, frames)) {
        rv::processStage<true>(k, role, first, second, base, frames);
    } else {
        rv::processStage<false>(k, role, first, second, base, frames);
    }
}
