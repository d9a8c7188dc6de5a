#pragma once
// The song engine's audio files: whole prepared tracks read in, take streams written out
// (WAV, 32-bit float, stereo, 48 kHz).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ravo::song {

inline constexpr int64_t kMaxSongFrames = 28'800'000;
inline constexpr const char* kPreparedAudioMessage = "Prepared audio must be stereo 48 kHz, up to ten minutes.";

// A whole track, channel by channel, in arrays from std::malloc so that the kernel can take them
// over (rv_adopt) instead of copying them: a ten-minute track is 230 MB, and a second copy of it
// would be most of the engine's peak memory.
struct StereoTrack {
  struct FreeSamples {
    void operator()(float* samples) const { std::free(samples); }
  };
  using Samples = std::unique_ptr<float[], FreeSamples>;
  Samples left, right;
  int64_t frames = 0;
};

// Reads a whole stereo 48 kHz file of 1 to 28,800,000 frames, decoding it in bounded pieces
// straight into the track's arrays. Raises `Failure` with a read sentence when the path is not a
// readable regular file, with the audio library's text when its content cannot be read, or with
// kPreparedAudioMessage for another format.
StereoTrack readAudio(const std::string& path);

// One take stream being written. Frames are gathered and written in large pieces: the takes are
// drained after every 512-frame block, and a system call per block and stream would cost more
// than the rest of the capture together.
class WavWriter {
public:
  // Creates the file, owner-only (0600); raises `Failure` with a write sentence or the audio
  // library's text.
  explicit WavWriter(const std::string& path);
  ~WavWriter();
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;

  // Appends interleaved stereo frames; raises `Failure` with the audio library's text when a
  // piece cannot be written.
  void write(const float* interleaved, int64_t frames);
  // Writes what is gathered; raises `Failure` with the audio library's text.
  void flush();

  // Frames handed to `write`, and frames the file has taken so far: only the second are on disk.
  int64_t framesGiven() const { return given_; }
  int64_t framesStored() const { return stored_; }

private:
  static constexpr int64_t kPieceFrames = 16'384;
  void* file_;  // SNDFILE
  std::vector<float> pending_;
  int64_t given_ = 0;
  int64_t stored_ = 0;
};

// The preallocated memory through which captured frames travel from the kernel to the files.
struct TransferBuffer {
  static constexpr int32_t kFrames = 16'384;
  std::vector<float> first = std::vector<float>(kFrames);
  std::vector<float> second = std::vector<float>(kFrames);
  std::vector<float> interleaved = std::vector<float>(2 * kFrames);
};

}  // namespace ravo::song
