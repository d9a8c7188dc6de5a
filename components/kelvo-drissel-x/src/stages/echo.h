#pragma once
// "Millipede Delay": an echo with time, feedback and blend. Repeats darken and thin out as they
// circulate, and a changed time glides like a tape machine rather than jumping.
#include "../dsp/delay_line.h"
#include "../dsp/filters.h"
#include "../dsp/smoothing.h"
#include "stage.h"

namespace kelvo {

class MillipedeDelay final : public Stage {
public:
  void allocate() override;
  void release() override;
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  dsp::GlidingRamp delaySamples_, feedback_, blend_;
  dsp::DelayLine line_[2];
  dsp::OnePole darken_[2], thin_[2];
};

}  // namespace kelvo
