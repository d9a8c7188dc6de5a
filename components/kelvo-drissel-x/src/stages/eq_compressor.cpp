/*
 * Compresses each channel and then applies a low and a high shelf. update() glides the settings,
 * redesigns a shelf whose gain moved, and works out the next compressor gain from the level the
 * detector last stored. process() ramps to that gain across the block while the detector measures
 * the input for the next update(). The gain therefore lags the signal by one block, and the two
 * calls have to alternate.
 */
#include "eq_compressor.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {
const float kKnobGlide = dsp::glideCoefficient(0.02f);
const dsp::EnvelopeTimes kDetector = dsp::EnvelopeTimes::of(0.005f, 0.12f);
constexpr float kRatio = 4.0f;
constexpr float kLowShelfHz = 150.0f;
constexpr float kHighShelfHz = 4000.0f;
}  // namespace

void EqCompressor::clear() {
  for (int c = 0; c < 2; ++c) {
    detector_[c] = {};
    lowState_[c] = highState_[c] = {};
  }
}

bool EqCompressor::enabled(const ParameterStore& store) const { return store.on(ParamId::eqCompActive); }

void EqCompressor::update(const ParameterStore& store, bool snap) {
  const float threshold = store.get(ParamId::compressorThreshold);
  const float low = store.get(ParamId::eqLow);
  const float high = store.get(ParamId::eqHigh);
  if (snap) {
    threshold_.snap(threshold);
    low_.snap(low);
    high_.snap(high);
  } else {
    threshold_.follow(threshold, kKnobGlide);
    low_.follow(low, kKnobGlide);
    high_.follow(high, kKnobGlide);
  }
  // Shelves are redesigned only while their gain is still moving.
  if (low_.value() != designedLow_) {
    designedLow_ = low_.value();
    lowShelf_ = dsp::BiquadCoefficients::lowShelf(kLowShelfHz, designedLow_);
  }
  // As with the low shelf, the NaN start value makes the first update design the filter.
  if (high_.value() != designedHigh_) {
    designedHigh_ = high_.value();
    highShelf_ = dsp::BiquadCoefficients::highShelf(kHighShelfHz, designedHigh_);
  }
  // Gain reduction from the level each detector reached by the end of the last block.
  const float makeUp = -0.5f * threshold_.value() * (1.0f - 1.0f / kRatio);
  // Each channel has its own detector and gain, so a peak on one side does not turn the other
  // down.
  for (int c = 0; c < 2; ++c) {
    // The small offset keeps the logarithm finite in silence, where the level reads -180 dB.
    const float levelDb = 20.0f * std::log10(detector_[c].level + 1e-9f);
    const float over = std::max(0.0f, levelDb - threshold_.value());
    // With a threshold of -20 dB the make-up is 0.5 * 20 * 0.75 = 7.5 dB. A level of -8 dB is 12
    // dB over and loses 12 * 0.75 = 9 dB, leaving -1.5 dB in all. Below the threshold only the
    // make-up applies.
    const float gain = dsp::decibelsToGain(makeUp - over * (1.0f - 1.0f / kRatio));
    if (snap) {
      // When the chain snaps a stage it has just cleared the detector, so the gain starts at the
      // make-up alone.
      gain_[c].snap(gain);
    } else {
      gain_[c].next(gain);
    }
  }
}

void EqCompressor::process(StereoBlock& block) {
  const dsp::BiquadCoefficients lowShelf = lowShelf_, highShelf = highShelf_;
  const dsp::EnvelopeTimes times = kDetector;
  dsp::EnvelopeFollower detector[2] = {detector_[0], detector_[1]};
  dsp::BiquadState low[2] = {lowState_[0], lowState_[1]};
  dsp::BiquadState high[2] = {highState_[0], highState_[1]};
  float gain[2] = {gain_[0].from, gain_[1].from};
  const float step[2] = {gain_[0].step(block.frames), gain_[1].step(block.frames)};
  for (uint32_t i = 0; i < block.frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      gain[c] += step[c];
      // The detector reads the input before the gain is applied, so the compressor does not react
      // to its own reduction or make-up.
      detector[c].process(x, times);
      x = high[c].process(highShelf, low[c].process(lowShelf, x * gain[c]));
    }
  }
  for (int c = 0; c < 2; ++c) {
    detector_[c] = detector[c];
    lowState_[c] = low[c];
    highState_[c] = high[c];
  }
}

}  // namespace kelvo
