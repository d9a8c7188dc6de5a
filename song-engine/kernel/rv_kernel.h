/*
 * The real-time song kernel: one heap record shared by the main thread and the audio render
 * thread, and the plain functions around it.
 *
 * Main thread: rv_create, rv_destroy, rv_load, rv_adopt, rv_cue, rv_configure,
 * rv_silence_before, rv_start, rv_stop, rv_monitor, rv_record, rv_override, rv_read and the
 * readers.
 * Render thread: rv_source, rv_process, rv_gain. They never allocate, lock, block or make a
 * system call; everything they touch is allocated by rv_create and rv_load or handed over, every
 * sample written, through rv_adopt.
 *
 * rv_load, rv_adopt, rv_cue, rv_configure and rv_silence_before refuse or ignore their input
 * while the kernel runs; rv_destroy and those five may be called only when no render thread is
 * inside the kernel. A null record is accepted everywhere: readers give their empty values
 * (position -1, everything else 0) and render calls output silence.
 *
 * Failures are reported by results only (null, 0, -1) and by the sticky overflow flag.
 * All frames are at 48,000 frames per second; counts and positions are signed 64-bit.
 */
#ifndef RV_KERNEL_H
#define RV_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rv_kernel rv_kernel;

enum {
    RV_MAX_FRAMES = 28800000, /* longest song: ten minutes at 48 kHz */
    RV_SOURCES = 2,           /* 0 = backing track, 1 = recorded dry guitar */
    RV_CUES = 128,
    RV_SLOTS = 4,
    RV_ROWS = 4,
    RV_RING_FRAMES = 131072   /* frames per capture row */
};

/* Roles of the processing stages (rv_process); 0 to 3 are the tone-slot stages. */
enum {
    RV_ROLE_INPUT = -1,
    RV_ROLE_POST_TONE = -2,
    RV_ROLE_FINAL = -3
};

/* Capture rows (rv_read). */
enum {
    RV_ROW_DRY = 0,
    RV_ROW_GUITAR = 1,
    RV_ROW_MIX = 2,
    RV_ROW_BACKING = 3
};

/* Record, transport and playback source. */
rv_kernel *rv_create(int64_t frames);
void rv_destroy(rv_kernel *kernel);
int32_t rv_load(rv_kernel *kernel, uint32_t source, const float *first, const float *second,
                int64_t frames);
/* rv_load without the copy: the two channels, each allocated with malloc, become the source's
 * arrays, so a track decoded straight into them never exists twice (a ten-minute source is
 * 230 MB). Refuses (0) exactly when rv_load would, except that no allocation can fail; on
 * refusal the caller still owns both arrays, on success (1) the kernel does and frees them. */
int32_t rv_adopt(rv_kernel *kernel, uint32_t source, float *first, float *second, int64_t frames);
int32_t rv_cue(rv_kernel *kernel, int32_t index, int64_t frame, uint32_t slot);
void rv_configure(rv_kernel *kernel, int64_t start, int64_t end, int64_t loop_start,
                  int64_t loop_end, int32_t repeats, int64_t count_in_frames, int64_t beat_frames,
                  int32_t input_channel);
void rv_silence_before(rv_kernel *kernel, int64_t frame);
void rv_start(rv_kernel *kernel);
void rv_stop(rv_kernel *kernel);
void rv_monitor(rv_kernel *kernel, float level);
void rv_record(rv_kernel *kernel, int32_t flag);
int64_t rv_elapsed(const rv_kernel *kernel);
int64_t rv_position(const rv_kernel *kernel);
int32_t rv_running(const rv_kernel *kernel);
int32_t rv_overflows(const rv_kernel *kernel);
int64_t rv_clips(const rv_kernel *kernel);
int64_t rv_override(rv_kernel *kernel, uint32_t slot);
void rv_source(rv_kernel *kernel, int32_t source, uint32_t frames, float *first, float *second,
               double sample_time);

/* Live processing, tone switching, limiter and capture reader. */
void rv_process(rv_kernel *kernel, int32_t role, uint32_t frames, float *first, float *second,
                double sample_time);
float rv_gain(const rv_kernel *kernel, int32_t slot, int64_t elapsed);
int32_t rv_read(rv_kernel *kernel, uint32_t row, int32_t max_frames, float *first,
                float *second, int64_t *first_frame);

#ifdef __cplusplus
}
#endif

#endif
