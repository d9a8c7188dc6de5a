// The kernel record and the constants every part of the kernel shares. Internal to the kernel
// library (and its white-box tests); callers see only the opaque handle of rv_kernel.h.
#pragma once

#include "rv_kernel.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace rv {

inline constexpr int64_t kMaxFrames = RV_MAX_FRAMES;
inline constexpr int kSources = RV_SOURCES;
inline constexpr int kCues = RV_CUES;
inline constexpr int kSlots = RV_SLOTS;
inline constexpr int kRows = RV_ROWS;
inline constexpr int64_t kRingFrames = RV_RING_FRAMES;
inline constexpr int64_t kRingMask = kRingFrames - 1;

inline constexpr float kDefaultMonitorLevel = 0.1f;
inline constexpr float kMaxMonitorLevel = 0.5f;

// Count-in click: a 1 kHz sine tick of 960 frames, peak 0.04, fading linearly to zero.
inline constexpr int kClickFrames = 960;
// Frames of fade at each loop edge, so a wrap never clicks.
inline constexpr int64_t kLoopFadeFrames = 240;
// Tone crossfades last 480 frames (10 ms); a loop wrap crossfades within the same window.
inline constexpr int64_t kCrossfadeFrames = 480;
inline constexpr float kLimit = 0.95f;

// `origin` holds this until the first render call after rv_start fixes it.
inline constexpr int64_t kOriginUnset = std::numeric_limits<int64_t>::min();

// Every atomic field is stored with release and loaded with acquire order; read-modify-write
// operations use both.
inline constexpr auto kStore = std::memory_order_release;
inline constexpr auto kLoad = std::memory_order_acquire;
inline constexpr auto kExchange = std::memory_order_acq_rel;

// Values derived from the configuration and the cues. They change only together with them,
// on the main thread while the kernel is stopped, so the render path reads them like the
// configuration itself.
struct Derived {
    bool loop = false;             // loop_start < loop_end
    int64_t loopLength = 0;        // loop_end - loop_start while a loop exists
    int64_t passesEnd = 0;         // loopLength * repeats (saturated), or no end when repeats <= 0
    int32_t wrapSlot = -1;         // slot of the last cue before loop_end (-1: none)
    int32_t cuesBeforeLoopEnd = 0; // number of cues with frame < loop_end
};

// The render path may not wait for a lock hidden inside an atomic.
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

}  // namespace rv

struct rv_kernel {
    float *sources[rv::kSources][2];
    int64_t source_frames[rv::kSources];
    int64_t capacity_frames;
    int64_t cue_frames[rv::kCues];
    int32_t cue_slots[rv::kCues];
    int32_t cue_count;
    int64_t start_frame;
    int64_t end_frame;
    int64_t loop_start;
    int64_t loop_end;
    int64_t count_in_frames;
    int64_t beat_frames;
    int64_t silence_before;
    int32_t repeats;
    int32_t input_channel;
    std::atomic<int32_t> running;
    std::atomic<int32_t> recording;
    std::atomic<int32_t> overflow;
    std::atomic<int64_t> origin;
    std::atomic<int64_t> elapsed;
    std::atomic<int64_t> clips;
    std::atomic<float> monitor_level;
    std::atomic<int64_t> override_word;
    float *ring_channels[rv::kRows][2];
    int64_t *ring_times[rv::kRows];
    std::atomic<int64_t> write_pos[rv::kRows];
    std::atomic<int64_t> read_pos[rv::kRows];

    rv::Derived derived;
    // The count-in click, one value per frame of the tick, computed once by rv_create.
    float click[rv::kClickFrames];
};
