#pragma once
// The drive pedals in front of the amp, each switched on its own and by the Pre FX section:
// "Justa Boost" (clean boost), "Halfman OD" (clipped path blended with the clean one) and
// "Tealbreaker" (a soft, slightly asymmetric overdrive).
#include "../dsp/filters.h"
#include "../dsp/smoothing.h"
#include "stage.h"

namespace kelvo {

class JustaBoost final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  dsp::GlidingRamp gain_;
  dsp::OnePole lowCut_[2];
};

class HalfmanOverdrive final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  dsp::GlidingRamp drive_;
  dsp::OnePole clippedLowCut_[2];
  dsp::OnePole toneHighCut_[2];
};

class Tealbreaker final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  dsp::GlidingRamp drive_;
  dsp::OnePole toneHighCut_[2];
};

}  // namespace kelvo
