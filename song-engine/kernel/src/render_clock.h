// The elapsed-frame clock of a render call: every call converts its sample time to a frame and
// measures it from the origin that the first call after rv_start fixed, so all streams of one
// render cycle agree on frame numbers.
#pragma once

#include "kernel_record.h"

#include <cstdint>

namespace rv {

// Sample time to frame, truncating toward zero. Out-of-range and NaN times (which no healthy
// clock produces) are pinned instead of converted, since converting them is undefined; the
// lowest value is kept free because it marks an unset origin.
inline int64_t sampleTimeFrame(double sampleTime) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (sampleTime != sampleTime) return 0;
    if (sampleTime >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (sampleTime <= -kTwoTo63) return kOriginUnset + 1;
    return static_cast<int64_t>(sampleTime);
}

// Elapsed frames are kept far from the 64-bit limits so that frame arithmetic on the render
// path (block offsets, count-in, cue distances) can never overflow. Real clocks stay many orders
// of magnitude inside this range.
inline constexpr int64_t kElapsedLimit = int64_t{1} << 61;

// Fixes the origin on the first call after rv_start and returns the elapsed frame of the
// block's first frame.
inline int64_t blockBase(rv_kernel &kernel, double sampleTime) {
    const int64_t now = sampleTimeFrame(sampleTime);
    // Only a call that finds the origin unset needs the compare-and-swap.
    int64_t origin = kernel.origin.load(kLoad);
    if (origin == kOriginUnset &&
        kernel.origin.compare_exchange_strong(origin, now, kExchange, kLoad)) {
        origin = now;
    }
    const auto base = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(origin));
    if (base > kElapsedLimit) return kElapsedLimit;
    if (base < -kElapsedLimit) return -kElapsedLimit;
    return base;
}

}  // namespace rv
