// The four capture rows: single-producer, single-consumer rings of stereo frames with the
// elapsed frame of each entry. The render thread writes whole blocks or nothing; the main
// thread reads runs of consecutive frames (rv_read).
#pragma once

#include "kernel_record.h"

#include <cstdint>

namespace rv {

// Room for one block in a row: up to two contiguous pieces, the second one after the end of the
// arrays. A stage may fill the pieces while it computes the block, then publish them.
struct RingWindow {
    bool open = false;       // false: not recording, or the block did not fit
    int64_t written = 0;     // the row's write position when the room was taken
    float *first[2] = {nullptr, nullptr};
    float *second[2] = {nullptr, nullptr};
    int64_t length[2] = {0, 0};
};

// Takes room for a block of `frames` frames in `row` while recording. A block that does not fit
// is dropped whole: the overflow flag is set and recording ends on every row, so a take can
// never hold a hole that looks continuous.
RingWindow reserveBlock(rv_kernel &k, int row, uint32_t frames);

// Stamps the block's entries with their elapsed frames and makes them visible to the reader.
void publishBlock(rv_kernel &k, int row, const RingWindow &window, int64_t base);

// Writes one block of finished samples to `row` (reserve, copy, publish).
void captureBlock(rv_kernel &k, int row, const float *first, const float *second, int64_t base,
                  uint32_t frames);

}  // namespace rv
