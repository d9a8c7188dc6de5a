#pragma once
// The compiled form of an engine's graph: render steps in order, each with its preallocated
// output and scratch memory and its inputs resolved to the steps that feed them.
#include "ravo/platform/audio_engine.h"

#include <soxr.h>

#include <memory>
#include <vector>

namespace ravo::platform {

class RateConverter;

struct InputLink {
  const RenderStep* source = nullptr;  // a step of the same rate
  RateConverter* converter = nullptr;  // or a converter from another rate
};

struct RenderStep {
  RenderStep(AudioNode* n, uint32_t outputChannels, uint32_t maximumFrames)
      : node(n), output(AudioFormat{48000.0, outputChannels}, maximumFrames),
        scratch(AudioFormat{48000.0, kMaxChannels}, maximumFrames), inputs(n->numberOfInputs()) {
    for (uint32_t c = 0; c < outputChannels; ++c) out[c] = output.channel(c);
  }

  // Renders in place over the memory `out` points at.
  OSStatus render(const RenderTimestamp& time, uint32_t frames);
  uint32_t channels() const { return output.format().channels; }

  // Shares the memory of the step that feeds this one, so a chain of nodes with one reader each
  // processes one buffer in place instead of copying it along at every step.
  void aliasOutput(const RenderStep& upstream) {
    for (uint32_t c = 0; c < channels(); ++c) out[c] = upstream.out[c];
  }

  AudioNode* node;
  PcmBuffer output;
  PcmBuffer scratch;
  float* out[kMaxChannels] = {};
  std::vector<InputLink> inputs;
};

using StepList = std::vector<std::unique_ptr<RenderStep>>;

// Runs a list of steps in order; stops at the first failing status.
OSStatus renderSteps(const StepList& steps, const RenderTimestamp& time, uint32_t frames);

// Feeds a mixer bus from a part of the graph that runs at another rate: renders that part in
// fixed chunks on demand and resamples it with libsoxr.
class RateConverter {
public:
  RateConverter(double inputRate, double outputRate, uint32_t channels, uint32_t maximumFrames);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  StepList& steps() { return steps_; }
  void setLast(const RenderStep* last) { last_ = last; }
  const char* error() const { return error_; }

  // Makes `frames` converted frames available in `output()`.
  OSStatus produce(uint32_t frames);
  const PcmBuffer& output() const { return output_; }
  uint32_t channels() const { return channels_; }
  void reset();

private:
  soxr_t soxr_ = nullptr;
  const char* error_ = nullptr;
  uint32_t channels_;
  uint32_t chunk_;
  StepList steps_;
  const RenderStep* last_ = nullptr;
  double time_ = 0;
  std::vector<float> interleavedIn_, interleavedOut_;
  PcmBuffer fifo_;
  uint32_t fifoFrames_ = 0;
  PcmBuffer output_;
};

}  // namespace ravo::platform
