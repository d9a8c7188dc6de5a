// Creation, loading, cues, configuration, transport and the atomic readers: the main thread's
// side of the kernel. Everything that changes the song or its configuration refuses to act while
// the kernel runs, so the render thread reads those fields without synchronisation beyond the
// release store of `running` in rv_start.
#include "kernel_record.h"
#include "song_position.h"
#include "tone_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace rv {
namespace {

bool isRunning(const rv_kernel &k) { return k.running.load(kLoad) == 1; }

// Recomputes what the render path derives from the configuration and the cues.
void refreshDerived(rv_kernel &k) {
    Derived d;
    // An empty or reversed range means no loop, and the loop length and passes end keep their
    // defaults.
    d.loop = k.loop_start < k.loop_end;
    if (d.loop) {
        d.loopLength = k.loop_end - k.loop_start;
        // Zero or negative repeats loop without end. The division below tests for overflow before
        // multiplying, and a product that would exceed kForever also counts as endless. A loop
        // from 48000 to 144000 with 3 repeats has length 96000 and ends its passes at 288000.
        if (k.repeats <= 0) d.passesEnd = kForever;
        else if (d.loopLength > kForever / k.repeats) d.passesEnd = kForever;
        else d.passesEnd = d.loopLength * k.repeats;
    }
    const int64_t *cues = k.cue_frames;
    // Counts the cues strictly before loop_end, which is itself outside the loop. The binary
    // search relies on the rising order that rv_cue enforces. Cues at 0, 48000 and 96000 with
    // loop_end 96000 give 2, so wrapSlot is the slot of the cue at 48000.
    d.cuesBeforeLoopEnd =
        static_cast<int32_t>(std::lower_bound(cues, cues + k.cue_count, k.loop_end) - cues);
    // The slot in force when playback reaches the loop end, or -1 when no cue lies before it.
    d.wrapSlot = d.cuesBeforeLoopEnd > 0 ? k.cue_slots[d.cuesBeforeLoopEnd - 1] : -1;
    k.derived = d;
}

// The count-in tick, evaluated in 32-bit floats exactly as the render path would per frame:
// (1 - g / 960) * (0.04 * sin(g * 2pi * 1000 / 48000)).
void fillClick(rv_kernel &k) {
    for (int g = 0; g < kClickFrames; ++g) {
        const auto frame = static_cast<float>(g);
        // The envelope falls in a straight line from 1 towards 0 at frame 960. At frame 12, a
        // quarter of the 48-frame sine period, it is 0.9875 and the sample is about 0.0395.
        const float envelope = 1.0f - frame / 960.0f;
        const float phase = frame * 6283.1855f / 48000.0f;
        k.click[g] = envelope * (0.04f * std::sin(phase));
    }
}

// Allocates the whole array and makes every page of it resident now, so the render thread never
// takes a page fault on first write. A plain memset after malloc is not enough: the compiler may
// fold the pair into calloc, whose fresh pages stay unmapped until first written. Each page is
// written through a volatile pointer instead, then the array is locked in memory where the limits
// allow it (where they do not, the pages are at least resident).
template <typename T>
T *zeroedArray(int64_t count) {
    const auto bytes = static_cast<size_t>(count) * sizeof(T);
    void *memory = std::malloc(bytes);
    if (memory == nullptr) return nullptr;
    auto *page = static_cast<volatile unsigned char *>(memory);
    const auto pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t offset = 0; offset < bytes; offset += pageBytes) page[offset] = 0;
    std::memset(memory, 0, bytes);
    mlock(memory, bytes);
    return static_cast<T *>(memory);
}

bool allFinite(const float *samples, int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
        if (!std::isfinite(samples[i])) return false;
    }
    return true;
}

}  // namespace
}  // namespace rv

using rv::kLoad;
using rv::kStore;

extern "C" rv_kernel *rv_create(int64_t frames) {
    if (frames < 1 || frames > rv::kMaxFrames) return nullptr;
    // The braces start the record zeroed, so rv_destroy can free it at any stage of a failed
    // creation; free ignores null.
    auto *k = new (std::nothrow) rv_kernel{};
    if (k == nullptr) return nullptr;
    k->capacity_frames = frames;
    // Until rv_configure is called, the range runs to the end of the song.
    k->end_frame = frames;
    k->monitor_level.store(rv::kDefaultMonitorLevel, kStore);
    k->origin.store(rv::kOriginUnset, kStore);
    bool allocated = true;
    for (int row = 0; row < rv::kRows; ++row) {
        k->ring_channels[row][0] = rv::zeroedArray<float>(rv::kRingFrames);
        k->ring_channels[row][1] = rv::zeroedArray<float>(rv::kRingFrames);
        k->ring_times[row] = rv::zeroedArray<int64_t>(rv::kRingFrames);
        allocated = allocated && k->ring_channels[row][0] != nullptr &&
                    k->ring_channels[row][1] != nullptr && k->ring_times[row] != nullptr;
    }
    if (!allocated) {
        rv_destroy(k);
        return nullptr;
    }
    rv::refreshDerived(*k);
    rv::fillClick(*k);
    return k;
}

extern "C" void rv_destroy(rv_kernel *kernel) {
    if (kernel == nullptr) return;
    for (auto &source : kernel->sources) {
        std::free(source[0]);
        std::free(source[1]);
    }
    for (int row = 0; row < rv::kRows; ++row) {
        std::free(kernel->ring_channels[row][0]);
        std::free(kernel->ring_channels[row][1]);
        std::free(kernel->ring_times[row]);
    }
    delete kernel;
}

namespace rv {
namespace {

// What rv_load and rv_adopt both demand of a track before it may replace a source.
bool acceptsTrack(const rv_kernel *kernel, uint32_t source, const float *first,
                  const float *second, int64_t frames) {
    if (kernel == nullptr || frames <= 0 || source >= static_cast<uint32_t>(kSources)) return false;
    if (isRunning(*kernel) || first == nullptr || second == nullptr ||
        frames > kernel->capacity_frames) {
        return false;
    }
    return allFinite(first, frames) && allFinite(second, frames);
}

void installTrack(rv_kernel &k, uint32_t source, float *first, float *second, int64_t frames) {
    std::free(k.sources[source][0]);
    std::free(k.sources[source][1]);
    k.sources[source][0] = first;
    k.sources[source][1] = second;
    k.source_frames[source] = frames;
}

}  // namespace
}  // namespace rv

extern "C" int32_t rv_load(rv_kernel *kernel, uint32_t source, const float *first,
                           const float *second, int64_t frames) {
    if (!rv::acceptsTrack(kernel, source, first, second, frames)) return 0;
    const auto bytes = static_cast<size_t>(frames) * sizeof(float);
    auto *copy0 = static_cast<float *>(std::malloc(bytes));
    auto *copy1 = static_cast<float *>(std::malloc(bytes));
    if (copy0 == nullptr || copy1 == nullptr) {
        std::free(copy0);
        std::free(copy1);
        return 0;
    }
    std::memcpy(copy0, first, bytes);
    std::memcpy(copy1, second, bytes);
    rv::installTrack(*kernel, source, copy0, copy1, frames);
    return 1;
}

extern "C" int32_t rv_adopt(rv_kernel *kernel, uint32_t source, float *first, float *second,
                            int64_t frames) {
    if (!rv::acceptsTrack(kernel, source, first, second, frames)) return 0;
    rv::installTrack(*kernel, source, first, second, frames);
    return 1;
}

extern "C" int32_t rv_cue(rv_kernel *kernel, int32_t index, int64_t frame, uint32_t slot) {
    if (kernel == nullptr) return 0;
    rv_kernel &k = *kernel;
    if (rv::isRunning(k) || frame < 0 || slot >= static_cast<uint32_t>(rv::kSlots)) return 0;
    // Cues can only be appended: the index must equal the current count, which also rejects
    // negative indexes and repeats.
    if (index >= rv::kCues || index != k.cue_count || frame >= k.capacity_frames) return 0;
    // The first cue must sit at frame 0, so every song frame has a cue at or before it.
    if (index == 0 && frame != 0) return 0;
    // Frames must rise strictly: after a cue at 48000, another at 48000 is refused and 48001 is
    // accepted.
    if (index > 0 && frame <= k.cue_frames[index - 1]) return 0;
    k.cue_frames[index] = frame;
    k.cue_slots[index] = static_cast<int32_t>(slot);
    k.cue_count = index + 1;
    rv::refreshDerived(k);
    return 1;
}

extern "C" void rv_configure(rv_kernel *kernel, int64_t start, int64_t end, int64_t loop_start,
                             int64_t loop_end, int32_t repeats, int64_t count_in_frames,
                             int64_t beat_frames, int32_t input_channel) {
    if (kernel == nullptr || rv::isRunning(*kernel)) return;
    rv_kernel &k = *kernel;
    k.start_frame = start;
    k.end_frame = end;
    k.loop_start = loop_start;
    k.loop_end = loop_end;
    k.repeats = repeats;
    k.count_in_frames = count_in_frames;
    k.beat_frames = beat_frames;
    k.input_channel = input_channel;
    // The derived values are copies, so they must be rebuilt after any change to the loop or
    // repeats.
    rv::refreshDerived(k);
}

extern "C" void rv_silence_before(rv_kernel *kernel, int64_t frame) {
    if (kernel == nullptr || rv::isRunning(*kernel)) return;
    // The capacity itself is accepted, unlike in rv_cue, because this is a bound and not the
    // position of a frame.
    if (frame < 0 || frame > kernel->capacity_frames) return;
    kernel->silence_before = frame;
}

extern "C" void rv_start(rv_kernel *kernel) {
    if (kernel == nullptr) return;
    rv_kernel &k = *kernel;
    k.origin.store(rv::kOriginUnset, kStore);
    k.elapsed.store(0, kStore);
    k.override_word.store(0, kStore);
    k.overflow.store(0, kStore);
    k.clips.store(0, kStore);
    // Equal positions make every ring empty, so old samples and stamps need no clearing. The
    // recording flag and monitor level are not reset and carry over into the run.
    for (int row = 0; row < rv::kRows; ++row) {
        k.write_pos[row].store(0, kStore);
        k.read_pos[row].store(0, kStore);
    }
    // Last: a render thread that sees the kernel running sees all of the reset above.
    k.running.store(1, kStore);
}

extern "C" void rv_stop(rv_kernel *kernel) {
    if (kernel == nullptr) return;
    // Elapsed time and ring positions stay as they are, so rv_read can still drain the captured
    // frames after a stop.
    kernel->running.store(0, kStore);
    kernel->recording.store(0, kStore);
}

extern "C" void rv_monitor(rv_kernel *kernel, float level) {
    if (kernel == nullptr) return;
    float stored = 0.0f;
    // The finite test comes first because std::clamp passes NaN through. Infinity also gives 0,
    // not the maximum level.
    if (std::isfinite(level)) stored = std::clamp(level, 0.0f, rv::kMaxMonitorLevel);
    kernel->monitor_level.store(stored, kStore);
}

extern "C" void rv_record(rv_kernel *kernel, int32_t flag) {
    if (kernel == nullptr) return;
    // Stored as exactly 1 or 0, since reserveBlock compares the flag with 1.
    kernel->recording.store(flag != 0 ? 1 : 0, kStore);
}

extern "C" int64_t rv_elapsed(const rv_kernel *kernel) {
    return kernel == nullptr ? 0 : kernel->elapsed.load(kLoad);
}

extern "C" int64_t rv_position(const rv_kernel *kernel) {
    if (kernel == nullptr) return -1;
    return rv::songPosition(*kernel, kernel->elapsed.load(kLoad));
}

extern "C" int32_t rv_running(const rv_kernel *kernel) {
    return kernel == nullptr ? 0 : kernel->running.load(kLoad);
}

extern "C" int32_t rv_overflows(const rv_kernel *kernel) {
    return kernel == nullptr ? 0 : kernel->overflow.load(kLoad);
}

extern "C" int64_t rv_clips(const rv_kernel *kernel) {
    return kernel == nullptr ? 0 : kernel->clips.load(kLoad);
}

extern "C" int64_t rv_override(rv_kernel *kernel, uint32_t slot) {
    if (kernel == nullptr || slot >= static_cast<uint32_t>(rv::kSlots)) return -1;
    const int64_t elapsed = kernel->elapsed.load(kLoad);
    // This thread is the word's only writer, so the word in force is the one it last stored;
    // the new word fades out of what that one sounds at the request frame.
    const int64_t previous = kernel->override_word.load(kLoad);
    kernel->override_word.store(rv::requestWord(*kernel, previous, elapsed, slot), kStore);
    return elapsed;
}
