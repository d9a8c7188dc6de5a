/*
 * Moves stereo blocks from the render thread to the main thread through one ring per row, without
 * locks. The writer takes room, fills it, stamps each entry with its elapsed frame and then
 * advances write_pos; rv_read copies entries out and then advances read_pos. Each side stores only
 * its own position, and does so last, so neither touches entries the other is still using.
 */
#include "capture_ring.h"

#include "apart_loops.h"

#include <cstring>

namespace rv {

RingWindow reserveBlock(rv_kernel &k, int row, uint32_t frames) {
    RingWindow window;
    if (k.recording.load(kLoad) != 1) return window;
    const int64_t written = k.write_pos[row].load(kLoad);
    const int64_t read = k.read_pos[row].load(kLoad);
    const int64_t n = frames;
    // Positions count up without wrapping and are masked only for indexing, so a full ring
    // (difference kRingFrames) differs from an empty one (difference 0). A block that exactly
    // fills the free room is accepted.
    if (read - written + kRingFrames < n) {
        k.overflow.store(1, kStore);
        k.recording.store(0, kStore);
        return window;
    }
    const int64_t index = written & kRingMask;
    // In a row of 131072 frames, a block of 512 written at 131000 gets 72 frames up to the end and
    // 440 from the start of the arrays.
    const int64_t beforeWrap = n < kRingFrames - index ? n : kRingFrames - index;
    window.open = true;
    window.written = written;
    window.first[0] = k.ring_channels[row][0] + index;
    window.second[0] = k.ring_channels[row][1] + index;
    window.length[0] = beforeWrap;
    window.first[1] = k.ring_channels[row][0];
    window.second[1] = k.ring_channels[row][1];
    window.length[1] = n - beforeWrap;
    return window;
}

void publishBlock(rv_kernel &k, int row, const RingWindow &window, int64_t base) {
    const int64_t index = window.written & kRingMask;
    apart::stampTimes(k.ring_times[row] + index, window.length[0], base);
    apart::stampTimes(k.ring_times[row], window.length[1], base + window.length[0]);
    // Must stay last: the reader trusts every sample and time stamp below write_pos.
    k.write_pos[row].store(window.written + window.length[0] + window.length[1], kStore);
}

void captureBlock(rv_kernel &k, int row, const float *first, const float *second, int64_t base,
                  uint32_t frames) {
    const RingWindow window = reserveBlock(k, row, frames);
    if (!window.open) return;
    int64_t done = 0;
    for (int piece = 0; piece < 2; ++piece) {
        const auto bytes = static_cast<size_t>(window.length[piece]) * sizeof(float);
        if (bytes == 0) continue;
        std::memcpy(window.first[piece], first + done, bytes);
        std::memcpy(window.second[piece], second + done, bytes);
        done += window.length[piece];
    }
    publishBlock(k, row, window, base);
}

}  // namespace rv

extern "C" int32_t rv_read(rv_kernel *kernel, uint32_t row, int32_t max_frames, float *first,
                           float *second, int64_t *first_frame) {
    if (kernel == nullptr || row >= static_cast<uint32_t>(rv::kRows) || max_frames <= 0) return 0;
    if (first == nullptr || second == nullptr) return 0;
    rv_kernel &k = *kernel;
    const int64_t read = k.read_pos[row].load(rv::kLoad);
    const int64_t written = k.write_pos[row].load(rv::kLoad);
    const int64_t available = written - read;
    if (available <= 0) return 0;
    const int64_t n = available < max_frames ? available : max_frames;

    const int64_t *times = k.ring_times[row];
    const float *ring0 = k.ring_channels[row][0];
    const float *ring1 = k.ring_channels[row][1];
    const int64_t start = times[read & rv::kRingMask];
    if (first_frame != nullptr) *first_frame = start;
    int64_t copied = 0;
    while (copied < n) {
        const int64_t index = (read + copied) & rv::kRingMask;
        // Stops at a jump in time, such as the one left by switching recording off and on. Stamps
        // 100, 101, 102, 500 give three frames starting at 100, and the next call starts at 500.
        // The first entry matches itself, so a call that finds data returns at least one frame.
        if (times[index] != start + copied) break;
        first[copied] = ring0[index];
        second[copied] = ring1[index];
        ++copied;
    }
    // Hands the room back to the writer, so it must follow the copies.
    k.read_pos[row].store(read + copied, rv::kStore);
    return static_cast<int32_t>(copied);
}
