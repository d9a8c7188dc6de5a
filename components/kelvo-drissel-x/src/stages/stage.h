#pragma once
// One switchable section of the signal chain. The chain calls `update` once per control block
// and then `process` on that block; when a section is switched off the chain fades it out and
// stops calling it, and clears it before it comes back.
#include "../parameter_store.h"

#include <cstdint>

namespace kelvo {

// Sections loop over both channels inside one sample loop: the two independent recursions then
// overlap in the processor instead of waiting on each other's latency.
struct StereoBlock {
  float* channel[2];
  uint32_t frames;  // at most dsp::kControlBlock
};

class Stage {
public:
  virtual ~Stage() = default;

  // Main thread, around rendering: take and give back delay memory.
  virtual void allocate() {}
  virtual void release() {}

  // Forgets every tail and filter memory. Never allocates.
  virtual void clear() = 0;
  virtual bool enabled(const ParameterStore& store) const = 0;
  // New targets for this block; `snap` jumps to them (after a clear) instead of gliding.
  virtual void update(const ParameterStore& store, bool snap) = 0;
  virtual void process(StereoBlock& block) = 0;
};

}  // namespace kelvo
