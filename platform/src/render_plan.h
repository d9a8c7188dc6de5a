#pragma once
// The compiled form of an engine's graph: render steps in order, each with its preallocated
// output and scratch memory and its inputs resolved to the steps that feed them.
#include "ravo/platform/audio_engine.h"

#include <soxr.h>

#include <algorithm>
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

// Feeds a mixer bus from a part of the graph that runs at another rate: renders that part on
// demand and converts it. Two kinds: offline graphs convert in fixed chunks for quality
// (ChunkedRateConverter), live ones per period with the least delay (StreamingRateConverter).
class RateConverter {
public:
  virtual ~RateConverter() = default;
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  StepList& steps() { return steps_; }
  void setLast(const RenderStep* last) { last_ = last; }
  const char* error() const { return error_; }

  // Makes `frames` converted frames available in `output()`.
  virtual OSStatus produce(uint32_t frames) = 0;
  const PcmBuffer& output() const { return output_; }
  uint32_t channels() const { return channels_; }
  double inputRate() const { return inputRate_; }
  double outputRate() const { return outputRate_; }
  virtual void reset() = 0;
  // The part of the graph upstream skips `inputFrames` of its timeline, as when the device
  // dropped periods: its nodes see the jump in their sample times.
  void skip(double inputFrames) { time_ += inputFrames; }

protected:
  RateConverter(double inputRate, double outputRate, uint32_t channels, uint32_t maximumFrames)
      : inputRate_(inputRate), outputRate_(outputRate), channels_(channels),
        output_(AudioFormat{outputRate, channels}, maximumFrames) {}
  // Renders the next `frames` frames of the upstream part; its last step then holds them.
  OSStatus renderUpstream(uint32_t frames);
  // Upstream channel `c` of the last render, the last channel standing in for missing ones.
  const float* upstream(uint32_t c) const { return last_->out[std::min(c, last_->channels() - 1)]; }

  const char* error_ = nullptr;
  double inputRate_;
  double outputRate_;
  uint32_t channels_;
  StepList steps_;
  const RenderStep* last_ = nullptr;
  double time_ = 0;
  PcmBuffer output_;
};

// libsoxr at high quality over chunks of 256 upstream frames, through a FIFO: the chunking and
// the filter delay the output, which offline rendering does not mind.
class ChunkedRateConverter final : public RateConverter {
public:
  ChunkedRateConverter(double inputRate, double outputRate, uint32_t channels, uint32_t maximumFrames);
  ~ChunkedRateConverter() override;

  OSStatus produce(uint32_t frames) override;
  void reset() override;

private:
  soxr_t soxr_ = nullptr;
  uint32_t chunk_;
  std::vector<float> interleavedIn_, interleavedOut_;
  PcmBuffer fifo_;
  uint32_t fifoFrames_ = 0;
};

}  // namespace ravo::platform
