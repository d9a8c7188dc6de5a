#pragma once
// The whole amp chain in signal order: gate, pedals, envelope filter, EQ and compressor, amp,
// cabinet, tremolo, doubler, delay, spring reverb, output gain. The chain works through a
// render call in control blocks; each section switched on or off is cross-faded against its
// dry signal, and a section that is fully off costs nothing.
#include "dsp/smoothing.h"
#include "parameter_store.h"
#include "stages/amp.h"
#include "stages/cabinet.h"
#include "stages/echo.h"
#include "stages/envelope_filter.h"
#include "stages/eq_compressor.h"
#include "stages/modulation.h"
#include "stages/noise_gate.h"
#include "stages/pedals.h"
#include "stages/spring_reverb.h"

#include <array>

namespace kelvo {

class SignalChain {
public:
  explicit SignalChain(const ParameterStore& store);

  // Main thread: takes (and gives back) the delay memory of every section.
  void allocate();
  void release();

  // Forgets every tail and jumps every glide to the current settings.
  void reset();

  // Processes `frames` frames of both channels in place.
  void process(float* left, float* right, uint32_t frames);

private:
  struct Slot {
    Stage* stage;
    dsp::Ramp mix;         // 0 dry .. 1 processed
    bool dormant = true;   // fully off: neither updated nor processed
  };
  static Slot slotOf(Stage& stage) { return Slot{&stage, {}, true}; }

  void processBlock(StereoBlock& block);
  void runSlot(Slot& slot, StereoBlock& block);

  const ParameterStore& store_;
  NoiseGate gate_;
  JustaBoost boost_;
  HalfmanOverdrive overdrive_;
  Tealbreaker tealbreaker_;
  AntelopeFilter envelopeFilter_;
  EqCompressor eqCompressor_;
  AmpSection amp_;
  Cabinet cabinet_;
  HarmonicTremolo tremolo_;
  Doubler doubler_;
  MillipedeDelay delay_;
  SpringReverb reverb_;
  std::array<Slot, 12> slots_;
  dsp::GlidingRamp outputGain_;
};

}  // namespace kelvo
