#pragma once
// Drives an audio unit as an offline host does: stereo 48 kHz, a fixed block size, render
// calls that pull their input from a prepared signal.
#include "ravo/platform/audio_unit.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvo::testing {

struct Stereo {
  std::vector<float> left, right;

  Stereo() = default;
  explicit Stereo(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
  static Stereo both(std::vector<float> mono);  // the same signal on both channels
  size_t frames() const { return left.size(); }
};

class OfflineRender {
public:
  // Sets the formats and block size and allocates render resources; `error` says why not.
  OfflineRender(ravo::platform::AudioUnit& unit, uint32_t blockSize = 512);

  const std::string& error() const { return error_; }

  // Renders the whole input in blocks of `blockSize` frames (the last one shorter). Asking
  // the unit for memory of its own exercises the other half of the render contract.
  Stereo process(const Stereo& input, bool unitMemory = false);
  // The same into `output`, which must be as long as `input` (no allocation per call).
  void processInto(const Stereo& input, Stereo& output, bool unitMemory = false);
  Stereo silence(size_t frames) { return process(Stereo(frames)); }

  ravo::platform::OSStatus lastStatus() const { return status_; }

private:
  ravo::platform::AudioUnit& unit_;
  uint32_t blockSize_;
  std::string error_;
  ravo::platform::OSStatus status_ = 0;
  double sampleTime_ = 0;
};

}  // namespace kelvo::testing
