#pragma once
// The source as the stretcher needs it: 48 kHz stereo, deinterleaved, any number of frames at a
// time. The rate changes through libsoxr in a stream (a 48 kHz source passes untouched), a mono
// source feeds both channels, and after the file and the converter's tail comes silence, as a
// player that has reached its end plays.
//
// Memory is fixed when constructed: a chunk of the file, one converter output and a short queue.
#include "source_file.h"

#include <soxr.h>

#include <optional>
#include <string>
#include <vector>

namespace ravo::trackprep {

// The one rate every prepared track is written at, in frames per second.
inline constexpr double kOutputRate = 48000.0;

class StereoFeed {
public:
  // `maximumFrames` bounds one `produce` call.
  StereoFeed(SourceFile& source, uint32_t maximumFrames);
  ~StereoFeed();
  StereoFeed(const StereoFeed&) = delete;
  StereoFeed& operator=(const StereoFeed&) = delete;

  // libsoxr's text when the converter could not be made.
  const std::optional<std::string>& setupError() const { return setupError_; }

  // Writes `frames` frames to `left` and `right`; a decoding failure gives libsndfile's text.
  std::optional<std::string> produce(uint32_t frames, float* left, float* right);

private:
  std::optional<std::string> refill();
  void appendConverted(const float* interleaved, size_t frames);

  SourceFile& source_;
  uint32_t channels_;
  soxr_t soxr_ = nullptr;
  std::optional<std::string> setupError_;
  std::vector<float> chunk_;      // interleaved source frames
  std::vector<float> converted_;  // interleaved 48 kHz frames out of one converter call
  size_t convertedCapacity_ = 0;  // in frames
  std::vector<float> queue_;      // interleaved 48 kHz frames not yet handed out
  size_t queued_ = 0;             // in frames
  bool fileEnded_ = false;
  bool converterDrained_ = false;
};

}  // namespace ravo::trackprep
