#pragma once
// The speaker cabinet: a low cut, the box resonance, and a steep high cut where the speaker
// stops radiating, which is what turns a saturated preamp into an amp sound.
#include "../dsp/filters.h"
#include "../dsp/smoothing.h"
#include "stage.h"

namespace kelvo {

class Cabinet final : public Stage {
public:
  Cabinet();
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  dsp::Smoothed lowCut_, highCut_;
  float designedLow_ = NAN, designedHigh_ = NAN;
  dsp::BiquadCoefficients lowCutFilter_, resonance_, highCutFilter_, rollOff_;
  dsp::BiquadState state_[2][4];
};

}  // namespace kelvo
