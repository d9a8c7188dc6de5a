/*
 * Adds a mono reverb to the dry stereo signal. `process` runs the filtered feed through the
 * all-passes in series, then into parallel combs that feed back into themselves, and builds two
 * wet channels from the comb outputs. `allocate` sets the line lengths as well as the memory, so
 * it has to come before any processing. `update` supplies the comb gains and the mix ramp for the
 * block that follows.
 */
#include "spring_reverb.h"

#include <cmath>

namespace kelvo {

namespace {
const float kKnobGlide = dsp::glideCoefficient(0.02f);
const float kFeedLowCut = dsp::onePoleCoefficient(250.0f);
const float kFeedHighCut = dsp::onePoleCoefficient(5000.0f);
const float kDamping = dsp::onePoleCoefficient(3500.0f);
// Mutually prime lengths in samples, so the echoes never line up.
constexpr uint32_t kDispersionLengths[SpringReverb::kDispersers] = {37, 53, 71, 97};
constexpr uint32_t kCombLengths[SpringReverb::kCombs] = {1503, 1821, 2003, 2179};
constexpr uint32_t kDiffusionLengths[2] = {347, 419};
constexpr float kDispersionGain = 0.6f;
constexpr float kDiffusionGain = 0.5f;
constexpr float kWetLevel = 0.3f;
// Output signs of the combs, per channel: decorrelates left and right.
constexpr float kCombSign[2][SpringReverb::kCombs] = {{1, -1, 1, -1}, {1, 1, -1, -1}};
}  // namespace

void SpringReverb::allocate() {
  for (int i = 0; i < kDispersers; ++i) {
    dispersion_[i].length = kDispersionLengths[i];
    dispersion_[i].line.allocate(kDispersionLengths[i]);
  }
  for (int i = 0; i < kCombs; ++i) {
    combs_[i].length = kCombLengths[i];
    combs_[i].line.allocate(kCombLengths[i]);
  }
  for (int i = 0; i < 2; ++i) {
    diffusion_[i].length = kDiffusionLengths[i];
    diffusion_[i].line.allocate(kDiffusionLengths[i]);
  }
}

void SpringReverb::release() {
  for (auto& a : dispersion_) a.line.release();
  for (auto& c : combs_) c.line.release();
  for (auto& a : diffusion_) a.line.release();
}

// Delay lines and filters are emptied together, as a leftover in either would sound when the
// section returns. Decay and mix are settings, not tails, and stay.
void SpringReverb::clear() {
  feedLowCut_ = feedHighCut_ = {};
  for (auto& a : dispersion_) a.line.clear();
  for (auto& c : combs_) {
    c.line.clear();
    c.damping = {};
  }
  for (auto& a : diffusion_) a.line.clear();
}

bool SpringReverb::enabled(const ParameterStore& store) const {
  return store.on(ParamId::gravityTankActive) && store.on(ParamId::springActive);
}

void SpringReverb::update(const ParameterStore& store, bool snap) {
  const float decay = store.get(ParamId::springDecay);
  const float mix = store.get(ParamId::springMix);
  if (snap) {
    decay_.snap(decay);
    mix_.snap(mix);
  } else {
    decay_.follow(decay, kKnobGlide);
    mix_.follow(mix, kKnobGlide);
  }
  // The powers are only recomputed while the decay moves. `designedDecay_` starts as NAN, which is
  // unequal to everything, so the first update always computes them.
  if (decay_.value() != designedDecay_) {
    designedDecay_ = decay_.value();
    // Each comb loses 60 dB over the decay time.
    for (int i = 0; i < kCombs; ++i) {
      // A longer comb makes fewer passes per second and so needs a lower gain to fade equally
      // fast. At 48 kHz and 2 s, 1503 samples give about 0.897 and 2179 give about 0.855.
      combGain_[i] = std::pow(10.0f, -3.0f * static_cast<float>(kCombLengths[i]) / (designedDecay_ * dsp::kSampleRate));
    }
  }
}

void SpringReverb::process(StereoBlock& block) {
  const dsp::Ramp& mix = mix_.ramp();
  const float mixStep = mix.step(block.frames);
  float gain[kCombs];
  dsp::OnePole damping[kCombs];
  for (int k = 0; k < kCombs; ++k) {
    gain[k] = combGain_[k];
    damping[k] = combs_[k].damping;
  }
  dsp::OnePole lowCut = feedLowCut_, highCut = feedHighCut_;
  const float lowCutCoefficient = kFeedLowCut, highCutCoefficient = kFeedHighCut, dampingCoefficient = kDamping;
  float level = mix.from;
  for (uint32_t i = 0; i < block.frames; ++i) {
    level += mixStep;
    float& left = block.channel[0][i];
    float& right = block.channel[1][i];
    // Halving the sum keeps a signal that is equal on both channels at its own level.
    float feed = highCut.lowPass(lowCut.highPass(0.5f * (left + right), lowCutCoefficient), highCutCoefficient);
    for (auto& a : dispersion_) feed = a.process(feed, kDispersionGain);
    float ring[kCombs];
    for (int k = 0; k < kCombs; ++k) {
      Comb& comb = combs_[k];
      // The tap is read before the push, so the feedback uses a sample stored earlier. Damping
      // sits inside the loop, so highs lose more on every pass and die away first.
      ring[k] = comb.line.tap(comb.length);
      comb.line.push(feed + gain[k] * damping[k].lowPass(ring[k], dampingCoefficient));
    }
    float wet[2] = {};
    for (int c = 0; c < 2; ++c) {
      // The two sign rows agree on combs 0 and 3 and differ on 1 and 2.
      for (int k = 0; k < kCombs; ++k) wet[c] += kCombSign[c][k] * ring[k];
    }
    const float scale = level * kWetLevel;
    // The wet signal is added and the dry one is never turned down, so a mix of 0 leaves the input
    // as it was.
    left += scale * diffusion_[0].process(wet[0], kDiffusionGain);
    right += scale * diffusion_[1].process(wet[1], kDiffusionGain);
  }
  for (int k = 0; k < kCombs; ++k) combs_[k].damping = damping[k];
  feedLowCut_ = lowCut;
  feedHighCut_ = highCut;
}

}  // namespace kelvo
