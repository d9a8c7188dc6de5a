/*
 * Shapes the sound like a speaker box with four biquad filters in series per channel. update()
 * glides the two cut frequencies towards their parameters once per control block and redesigns
 * only the filters whose frequency moved. process() runs the samples through the current designs
 * and keeps the filter memories between blocks.
 */
#include "cabinet.h"

namespace kelvo {

namespace {
const float kKnobGlide = dsp::glideCoefficient(0.02f);
}  // namespace

// The resonance has no parameter, so it is designed once here and update() leaves it alone.
Cabinet::Cabinet() : resonance_(dsp::BiquadCoefficients::peak(110.0f, 1.2f, 4.0f)) {}

void Cabinet::clear() {
  for (auto& channel : state_)
    for (auto& s : channel) s = {};
}

bool Cabinet::enabled(const ParameterStore& store) const { return store.on(ParamId::cabActive); }

void Cabinet::update(const ParameterStore& store, bool snap) {
  const float low = store.get(ParamId::cabLowCut);
  const float high = store.get(ParamId::cabHighCut);
  if (snap) {
    lowCut_.snap(low);
    highCut_.snap(high);
  } else {
    lowCut_.follow(low, kKnobGlide);
    highCut_.follow(high, kKnobGlide);
  }
  // The stored frequency starts as NaN and compares unequal to any value, which forces a design on
  // the first update.
  if (lowCut_.value() != designedLow_) {
    designedLow_ = lowCut_.value();
    lowCutFilter_ = dsp::BiquadCoefficients::highPass(designedLow_, 0.7071f);
  }
  if (highCut_.value() != designedHigh_) {
    designedHigh_ = highCut_.value();
    highCutFilter_ = dsp::BiquadCoefficients::lowPass(designedHigh_, 0.9f);
    // The second low-pass follows the first at 1.3 times its frequency, so a high cut of 5000 Hz
    // puts it at 6500 Hz.
    rollOff_ = dsp::BiquadCoefficients::lowPass(designedHigh_ * 1.3f, 0.6f);
  }
}

void Cabinet::process(StereoBlock& block) {
  const dsp::BiquadCoefficients lowCut = lowCutFilter_, resonance = resonance_;
  const dsp::BiquadCoefficients highCut = highCutFilter_, rollOff = rollOff_;
  // The second index is the filter's place in the series, and each place must keep its own memory.
  dsp::BiquadState s[2][4];
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) s[c][k] = state_[c][k];
  for (uint32_t i = 0; i < block.frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      float y = s[c][0].process(lowCut, x);
      y = s[c][1].process(resonance, y);
      y = s[c][2].process(highCut, y);
      x = s[c][3].process(rollOff, y);
    }
  }
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) state_[c][k] = s[c][k];
}

}  // namespace kelvo
