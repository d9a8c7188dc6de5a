#pragma once
// The source track, read through libsndfile (WAV, AIFF, FLAC, Ogg, MP3 and whatever else it
// reads) in interleaved float chunks, so a ten-minute track never sits in memory whole.
#include "ravo/outcome.h"

#include <cstdint>
#include <memory>
#include <string>

struct sf_private_tag;

namespace ravo::trackprep {

class SourceFile {
public:
  // libsndfile's own text when the file cannot be opened or its format is not one it reads.
  static Outcome<std::unique_ptr<SourceFile>> open(const std::string& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  int64_t frames() const { return frames_; }
  double sampleRate() const { return sampleRate_; }
  uint32_t channels() const { return channels_; }
  double durationSeconds() const { return double(frames_) / sampleRate_; }

  // Reads up to `frames` frames into `interleaved` (room for frames × channels samples). Fewer
  // means the end of the file; a decoding failure gives libsndfile's text.
  Outcome<int64_t> read(float* interleaved, int64_t frames);

private:
  SourceFile(sf_private_tag* file, int64_t frames, double sampleRate, uint32_t channels)
      : file_(file), frames_(frames), sampleRate_(sampleRate), channels_(channels) {}

  sf_private_tag* file_;
  int64_t frames_;
  double sampleRate_;
  uint32_t channels_;
};

}  // namespace ravo::trackprep
