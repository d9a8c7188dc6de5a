/*
 * Sweeps a resonant filter with the level of the playing, separately for each channel. At the
 * start of a block process() turns the level stored by the envelope follower into a cutoff, then
 * filters the block with it while the follower measures on for the next one. update() supplies
 * only the sensitivity.
 */
#include "envelope_filter.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {
const dsp::EnvelopeTimes kEnvelope = dsp::EnvelopeTimes::of(0.003f, 0.12f);
constexpr float kRestingCutoff = 220.0f;
// At full sensitivity and level the cutoff rises from 220 Hz to 220 * 2^5 = 7040 Hz.
constexpr float kSweepOctaves = 5.0f;
constexpr float kResonance = 3.0f;
}  // namespace

void AntelopeFilter::clear() {
  for (int c = 0; c < 2; ++c) {
    envelope_[c] = {};
    filter_[c] = {};
  }
}

bool AntelopeFilter::enabled(const ParameterStore& store) const {
  return store.on(ParamId::preFxActive) && store.on(ParamId::envelopeFilterActive);
}

void AntelopeFilter::update(const ParameterStore& store, bool) {
  // Sensitivity only scales the sweep, which moves once per block anyway.
  sensitivity_ = store.get(ParamId::envelopeFilterSensitivity);
}

void AntelopeFilter::process(StereoBlock& block) {
  dsp::SvfCoefficients coefficients[2];
  for (int c = 0; c < 2; ++c) {
    // The cutoff follows the level reached by the end of the previous block.
    const float drive = std::min(envelope_[c].level * 3.0f, 1.0f);
    coefficients[c] =
        dsp::SvfCoefficients::of(kRestingCutoff * std::exp2(kSweepOctaves * sensitivity_ * drive), kResonance);
  }
  dsp::EnvelopeFollower envelope[2] = {envelope_[0], envelope_[1]};
  dsp::SvfState filter[2] = {filter_[0], filter_[1]};
  const dsp::EnvelopeTimes times = kEnvelope;
  for (uint32_t i = 0; i < block.frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      // The follower must see the input before x is overwritten, or the filter's own resonance
      // would feed the sweep.
      envelope[c].process(x, times);
      const auto out = filter[c].process(coefficients[c], x);
      x = 0.6f * out.low + 0.8f * out.band;
    }
  }
  for (int c = 0; c < 2; ++c) {
    envelope_[c] = envelope[c];
    filter_[c] = filter[c];
  }
}

}  // namespace kelvo
