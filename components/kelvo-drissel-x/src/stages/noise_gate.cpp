/*
 * Measures the level of each channel on its own, decides from it whether that channel's gate is
 * open, and multiplies the sample by a gain that glides toward 1 or 0. `update` must come before
 * `process`, since it sets both levels the decision uses. Detector, gain and decision carry over
 * between blocks.
 */
#include "noise_gate.h"

#include "../dsp/smoothing.h"

namespace kelvo {

namespace {
const dsp::EnvelopeTimes kDetector = dsp::EnvelopeTimes::of(0.0005f, 0.03f);
// Share of the remaining distance covered per sample: after 1 ms the gain has gone about 63% of
// the way.
const float kOpening = 1.0f - std::exp(-1.0f / (0.001f * dsp::kSampleRate));
const float kClosing = 1.0f - std::exp(-1.0f / (0.06f * dsp::kSampleRate));
}  // namespace

void NoiseGate::clear() {
  for (int c = 0; c < 2; ++c) {
    detector_[c] = {};
    gain_[c] = 0.0f;
    open_[c] = false;
  }
}

bool NoiseGate::enabled(const ParameterStore& store) const { return store.on(ParamId::gateActive); }

void NoiseGate::update(const ParameterStore& store, bool) {
  // The threshold only moves a decision point; the gain itself always glides.
  openLevel_ = dsp::decibelsToGain(store.get(ParamId::gateThreshold));
  // Between the two levels the last decision stands: at -40 dB the gate opens above 0.01 and
  // closes at 0.005, so 0.007 changes nothing.
  closeLevel_ = openLevel_ * 0.5f;
}

void NoiseGate::process(StereoBlock& block) {
  dsp::EnvelopeFollower detector[2] = {detector_[0], detector_[1]};
  float gain[2] = {gain_[0], gain_[1]};
  bool open[2] = {open_[0], open_[1]};
  const float openLevel = openLevel_, closeLevel = closeLevel_;
  const dsp::EnvelopeTimes times = kDetector;
  for (uint32_t i = 0; i < block.frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      const float level = detector[c].process(x, times);
      open[c] = open[c] ? level > closeLevel : level > openLevel;
      gain[c] += (open[c] ? kOpening * (1.0f - gain[c]) : -kClosing * gain[c]);
      x *= gain[c];
    }
  }
  for (int c = 0; c < 2; ++c) {
    detector_[c] = detector[c];
    gain_[c] = gain[c];
    open_[c] = open[c];
  }
}

}  // namespace kelvo
