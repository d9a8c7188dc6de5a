#pragma once
// What the service reads of audio files itself: waveform outlines for the page, and clips turned
// into the tone host's input (mono 16-bit at 48 kHz).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ravo::service {

struct Waveform {
  std::vector<float> peaks;  // the largest magnitude of each stretch, 0 to 1
  double seconds = 0;
};

// The outline of any file libsndfile reads, in `points` stretches; throws a ServiceFailure with
// a sentence when the file cannot be read (libsndfile's own text goes to the log).
Waveform waveformOf(const std::filesystem::path& file, int points);

// The first `maxFrames` frames of a file as mono 16-bit samples at 48 kHz (channels averaged,
// other rates resampled).
std::vector<int16_t> monoClipAt48k(const std::filesystem::path& file, std::size_t maxFrames);

}  // namespace ravo::service

namespace ravo::service {

// Writes `source` (48 kHz stereo, as track-prep makes it) to `target` as exactly `frames` frames
// of 48 kHz stereo float WAV, cut or padded with silence: the song engine wants the dry guitar
// track as long as the backing track. Written to a temporary file first, then renamed.
void writeFittedCopy(const std::filesystem::path& source, const std::filesystem::path& target, std::int64_t frames);

struct SoundFacts {
  int channels = 0;
  double seconds = 0;  // frames ÷ the file's own sample rate
};

// The channel count and length of any file libsndfile reads; nothing when it cannot read it.
std::optional<SoundFacts> soundFactsOf(const std::filesystem::path& file);

// The number of frames of a sound file.
std::int64_t framesOf(const std::filesystem::path& file);

// The peak of the last `frames` frames of a 32-bit float stereo WAV file that is still being
// written (a take while it records): its newest samples are the file's last bytes. Nothing when
// the file holds no whole frame yet.
std::optional<float> recentPeak(const std::filesystem::path& file, std::int64_t frames);

}  // namespace ravo::service
