/*
 * Runs the per-block sample loops for buffers known to be apart, either by instantiating the
 * templates of stage_loops.h or, for time stamps, with a loop of its own. The __restrict pointers
 * promise the compiler that no two buffers overlap, which lets it vectorise without overlap
 * checks; a caller that breaks the promise gets undefined behaviour. The functions keep no state,
 * so each call depends on its arguments alone.
 */
#include "apart_loops.h"

// Sanitizer builds keep one build of each loop: resolving between builds at load time happens
// before their runtimes are ready.
#if defined(__x86_64__) && defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define RV_VECTOR_BUILDS __attribute__((target_clones("avx2", "default")))
#else
#define RV_VECTOR_BUILDS
#endif

namespace rv::apart {

RV_VECTOR_BUILDS void scale(float *__restrict first, float *__restrict second, int64_t frames,
                            float gain) {
    scaleFrames<Apart>(first, second, frames, gain);
}

RV_VECTOR_BUILDS void ramp(float *__restrict first, float *__restrict second, int64_t frames,
                           int64_t progress, bool fadingIn) {
    rampFrames<Apart>(first, second, frames, progress, fadingIn);
}

RV_VECTOR_BUILDS void selectInput(float *__restrict first, float *__restrict second,
                                  int64_t frames, bool useSecond) {
    rv::selectInput<Apart>(first, second, frames, useSecond);
}

RV_VECTOR_BUILDS void selectInputCapturing(float *__restrict first, float *__restrict second,
                                           float *__restrict rowFirst,
                                           float *__restrict rowSecond, int64_t frames,
                                           bool useSecond) {
    // The rv:: prefix is required: the unqualified name would find this function, with the same
    // parameters, and recurse without end.
    rv::selectInputCapturing(first, second, rowFirst, rowSecond, frames, useSecond);
}

RV_VECTOR_BUILDS LimitResult limitCaptureScale(float *__restrict first, float *__restrict second,
                                               float *__restrict mixFirst,
                                               float *__restrict mixSecond, int64_t frames,
                                               float level) {
    // Capturing needs both mix rows, so one null pointer selects the build without capture. The
    // choice is made once per block, outside the sample loop.
    if (mixFirst == nullptr || mixSecond == nullptr) {
        return rv::limitCaptureScale<false>(first, second, nullptr, nullptr, frames, level);
    }
    return rv::limitCaptureScale<true>(first, second, mixFirst, mixSecond, frames, level);
}

RV_VECTOR_BUILDS void stampTimes(int64_t *__restrict times, int64_t frames, int64_t firstFrame) {
    // With firstFrame 1000 and three frames this writes 1000, 1001 and 1002; a length of zero
    // writes nothing.
    for (int64_t i = 0; i < frames; ++i) times[i] = firstFrame + i;
}

}  // namespace rv::apart
