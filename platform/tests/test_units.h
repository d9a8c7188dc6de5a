#pragma once
// Small audio units for exercising the engine graph.
#include "ravo/platform/audio_unit.h"

#include <cstring>

namespace ravo::platform::testing {

// Pulls its input and multiplies it by `gain`; can be told to answer with a fixed status, and
// keeps a one-sample "tail" so that reset can be observed.
class GainUnit : public AudioUnit {
public:
  explicit GainUnit(float gain = 1.0f) : AudioUnit({1, 2, 3, 0, 0}, "Gain", 1), gain_(gain) {}

  OSStatus render(RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                  const PullInput& pull) override {
    ++renders;
    if (status != kNoErr) return status;
    OSStatus pulled = pull(flags, time, frames, 0, output);
    if (pulled != kNoErr) return pulled;
    for (uint32_t c = 0; c < output.numberBuffers; ++c) {
      for (uint32_t i = 0; i < frames; ++i) output.buffers[c].data[i] = output.buffers[c].data[i] * gain_ + tail;
    }
    tail = 0;
    return kNoErr;
  }
  void reset() override {
    tail = 0;
    ++resets;
  }
  std::optional<std::string> allocateRenderResources() override {
    if (refuse) return std::string("Gain refuses.");
    return AudioUnit::allocateRenderResources();
  }

  float tail = 0;
  int renders = 0;
  int resets = 0;
  bool refuse = false;
  OSStatus status = kNoErr;

private:
  float gain_;
};

}  // namespace ravo::platform::testing
