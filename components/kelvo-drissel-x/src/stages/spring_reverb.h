#pragma once
// The "Gravity Tank" section's spring reverb. Springs are mono: both channels are summed into
// a band-limited feed, smeared by short all-passes (the springs' dispersion, their "drip"),
// then ring in four damped combs whose outputs are mixed with different signs for left and
// right and diffused once more.
#include "../dsp/delay_line.h"
#include "../dsp/filters.h"
#include "../dsp/smoothing.h"
#include "stage.h"

namespace kelvo {

class SpringReverb final : public Stage {
public:
  void allocate() override;
  void release() override;
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

  static constexpr int kDispersers = 4;
  static constexpr int kCombs = 4;

private:
  struct AllPass {
    dsp::DelayLine line;
    uint32_t length = 1;
    float process(float x, float g) {
      const float delayed = line.tap(length);
      const float y = delayed - g * x;
      line.push(x + g * y);
      return y;
    }
  };
  struct Comb {
    dsp::DelayLine line;
    uint32_t length = 1;
    dsp::OnePole damping;
  };

  dsp::Smoothed decay_;
  float designedDecay_ = NAN;
  dsp::GlidingRamp mix_;
  float combGain_[kCombs] = {};
  dsp::OnePole feedLowCut_, feedHighCut_;
  AllPass dispersion_[kDispersers];
  Comb combs_[kCombs];
  AllPass diffusion_[2];
};

}  // namespace kelvo
