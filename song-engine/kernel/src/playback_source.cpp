// rv_source: one block of a source as played, with the count-in click on the backing track and
// fades at the loop edges. The backing track also drives the elapsed clock and capture row 3.
#include "capture_ring.h"
#include "kernel_record.h"
#include "render_clock.h"
#include "song_position.h"
#include "stage_loops.h"

#include <cstring>

namespace rv {
namespace {

struct SourceView {
    const float *first = nullptr;
    const float *second = nullptr;
    int64_t frames = 0;
};

SourceView sourceView(const rv_kernel &k, int32_t source) {
    if (source < 0 || source >= kSources) return {};
    return {k.sources[source][0], k.sources[source][1], k.source_frames[source]};
}

void silence(float *first, float *second, int64_t frames) {
    const auto bytes = static_cast<size_t>(frames) * sizeof(float);
    std::memset(first, 0, bytes);
    std::memset(second, 0, bytes);
}

// Count-in frames [elapsed, elapsed + frames): each beat opens with the click, the rest of the
// beat is silent. Nothing has played before elapsed frame 0, so earlier frames stay silent.
void countIn(const rv_kernel &k, int64_t elapsed, int64_t frames, float *first, float *second) {
    if (k.beat_frames < 1) {
        silence(first, second, frames);
        return;
    }
    int64_t done = 0;
    while (done < frames) {
        const int64_t e = elapsed + done;
        if (e < 0) {
            const int64_t n = -e < frames - done ? -e : frames - done;
            silence(first + done, second + done, n);
            done += n;
            continue;
        }
        const int64_t intoBeat = e % k.beat_frames;
        const int64_t beatLeft = k.beat_frames - intoBeat;
        const int64_t n = beatLeft < frames - done ? beatLeft : frames - done;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t g = intoBeat + i;
            const float v = g < kClickFrames ? k.click[g] : 0.0f;
            first[done + i] = v;
            second[done + i] = v;
        }
        done += n;
    }
}

// One frame at song position f: the source's sample (silence outside it), faded at the loop
// edges: the first and last frame of a pass are silent, with 240-frame ramps in between.
inline void playFrame(const rv_kernel &k, const SourceView &src, int64_t f, float *first,
                      float *second) {
    float a = 0.0f;
    float b = 0.0f;
    if (f >= 0 && f < src.frames) {
        a = src.first[f];
        b = src.second[f];
    }
    if (k.derived.loop && f >= 0) {
        const int64_t fromStart = f - k.loop_start;
        const int64_t toEnd = k.loop_end - f - 1;
        const int64_t d = fromStart < toEnd ? fromStart : toEnd;
        float fade = static_cast<float>(d) / static_cast<float>(kLoopFadeFrames);
        fade = fade < 1.0f ? fade : 1.0f;
        a *= fade;
        b *= fade;
    }
    *first = a;
    *second = b;
}

// Song positions [position, position + frames). Frames inside the source and away from the
// loop edges are copied as they are; the few others go through playFrame. Output buffers that
// overlap get every frame in order.
void playSpan(const rv_kernel &k, const SourceView &src, int64_t position, int64_t frames,
              float *first, float *second, bool apart) {
    int64_t lo = position < 0 ? 0 : position;
    int64_t hi = position + frames < src.frames ? position + frames : src.frames;
    if (k.derived.loop) {
        lo = lo > k.loop_start + kLoopFadeFrames ? lo : k.loop_start + kLoopFadeFrames;
        hi = hi < k.loop_end - kLoopFadeFrames ? hi : k.loop_end - kLoopFadeFrames;
    }
    if (lo >= hi || !apart) {
        for (int64_t i = 0; i < frames; ++i) playFrame(k, src, position + i, first + i, second + i);
        return;
    }
    const int64_t head = lo - position;
    const int64_t body = hi - lo;
    for (int64_t i = 0; i < head; ++i) playFrame(k, src, position + i, first + i, second + i);
    std::memcpy(first + head, src.first + lo, static_cast<size_t>(body) * sizeof(float));
    std::memcpy(second + head, src.second + lo, static_cast<size_t>(body) * sizeof(float));
    for (int64_t i = head + body; i < frames; ++i) {
        playFrame(k, src, position + i, first + i, second + i);
    }
}

void renderPlaying(const rv_kernel &k, int32_t source, int64_t base, int64_t frames,
                   float *first, float *second) {
    const SourceView src = sourceView(k, source);
    const bool apart = buffersApart(first, second, frames);
    int64_t done = 0;
    while (done < frames) {
        const int64_t e = base + done;
        const int64_t left = frames - done;
        const int64_t untilSong = k.count_in_frames - e;
        if (untilSong > 0) {
            const int64_t n = untilSong < left ? untilSong : left;
            if (source == 0) countIn(k, e, n, first + done, second + done);
            else silence(first + done, second + done, n);
            done += n;
            continue;
        }
        const PositionSpan span = positionSpan(k, e);
        const int64_t n = span.length < left ? span.length : left;
        if (span.has) playSpan(k, src, span.position, n, first + done, second + done, apart);
        else silence(first + done, second + done, n);
        done += n;
    }
}

}  // namespace
}  // namespace rv

extern "C" void rv_source(rv_kernel *kernel, int32_t source, uint32_t frames, float *first,
                          float *second, double sample_time) {
    if (first == nullptr || second == nullptr) return;
    if (kernel == nullptr) {
        rv::silence(first, second, frames);
        return;
    }
    rv_kernel &k = *kernel;
    const int64_t base = rv::blockBase(k, sample_time);
    // Stopped, every frame is silence: no sample, no click, and fades of silence stay silent.
    if (k.running.load(rv::kLoad) == 1) rv::renderPlaying(k, source, base, frames, first, second);
    else rv::silence(first, second, frames);
    if (source != 0) return;
    rv::captureBlock(k, RV_ROW_BACKING, first, second, base, frames);
    k.elapsed.store(base + frames, rv::kStore);
}
