// The stage loops for channel buffers that do not overlap, the common case, compiled out of
// line so that on x86-64 each also exists in an AVX2 build, chosen once when the library loads.
#pragma once

#include "stage_loops.h"

#include <cstdint>

namespace rv::apart {

void scale(float *first, float *second, int64_t frames, float gain);
void ramp(float *first, float *second, int64_t frames, int64_t progress, bool fadingIn);
void selectInput(float *first, float *second, int64_t frames, bool useSecond);
void selectInputCapturing(float *first, float *second, float *rowFirst, float *rowSecond,
                          int64_t frames, bool useSecond);
// The whole final stage; mixFirst and mixSecond are null when the mix is not being captured.
LimitResult limitCaptureScale(float *first, float *second, float *mixFirst, float *mixSecond,
                              int64_t frames, float level);
// times[i] = firstFrame + i.
void stampTimes(int64_t *times, int64_t frames, int64_t firstFrame);

}  // namespace rv::apart
