#pragma once
// "EQ & Comp": a compressor (4:1, fixed times, automatic make-up) followed by low and high
// shelving EQ.
#include "../dsp/envelope.h"
#include "../dsp/filters.h"
#include "../dsp/smoothing.h"
#include "stage.h"

namespace kelvo {

class EqCompressor final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  dsp::Smoothed threshold_, low_, high_;
  float designedLow_ = NAN, designedHigh_ = NAN;
  dsp::BiquadCoefficients lowShelf_, highShelf_;
  dsp::EnvelopeFollower detector_[2];
  dsp::Ramp gain_[2];
  dsp::BiquadState lowState_[2], highState_[2];
};

}  // namespace kelvo
