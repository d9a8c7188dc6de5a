#pragma once
// Mutes the hiss between notes: opens above the threshold, closes 6 dB below it, with a fast
// attack and a slower release so note endings are not chopped.
#include "../dsp/envelope.h"
#include "stage.h"

namespace kelvo {

class NoiseGate final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  float openLevel_ = 0.0f;
  float closeLevel_ = 0.0f;
  dsp::EnvelopeFollower detector_[2];
  float gain_[2] = {};
  bool open_[2] = {};
};

}  // namespace kelvo
