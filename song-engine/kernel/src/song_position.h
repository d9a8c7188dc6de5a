// Song position of an elapsed frame: count-in first, then loop passes while a loop exists,
// otherwise the playback range. Positions advance by one frame per elapsed frame between a few
// boundaries, so the render path works in spans instead of mapping every frame.
#pragma once

#include "kernel_record.h"

#include <cstdint>
#include <limits>

namespace rv {

inline constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

struct PositionSpan {
    bool has = false;       // a song position exists at the frame
    int64_t position = 0;   // the song frame, when it exists
    int64_t length = 1;     // frames from here (at least 1) over which `has` holds and the
                            // position advances by one frame per frame
};

inline PositionSpan positionSpan(const rv_kernel &k, int64_t elapsed) {
    const int64_t c = elapsed - k.count_in_frames;
    if (c < 0) return {false, 0, -c};
    if (k.derived.loop) {
        if (c >= k.derived.passesEnd) return {false, 0, kForever};
        const int64_t offset = c % k.derived.loopLength;
        return {true, k.loop_start + offset, k.derived.loopLength - offset};
    }
    const int64_t p = k.start_frame + c;
    if (p < k.end_frame) return {true, p, k.end_frame - p};
    return {false, 0, kForever};
}

inline int64_t songPosition(const rv_kernel &k, int64_t elapsed) {
    const PositionSpan span = positionSpan(k, elapsed);
    return span.has ? span.position : -1;
}

}  // namespace rv
