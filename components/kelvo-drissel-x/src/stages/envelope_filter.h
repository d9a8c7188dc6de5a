#pragma once
// "Antelope Filter": an auto-wah. A resonant filter whose cutoff rises with the playing level;
// the sensitivity sets how far it sweeps.
#include "../dsp/envelope.h"
#include "../dsp/filters.h"
#include "stage.h"

namespace kelvo {

class AntelopeFilter final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  float sensitivity_ = 0.0f;
  dsp::EnvelopeFollower envelope_[2];
  dsp::SvfState filter_[2];
};

}  // namespace kelvo
