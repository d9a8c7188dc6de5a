/*
 * Three drive stages that share one pattern: `update` turns a knob into a linear gain and hands it
 * to a gliding ramp, and `process` walks that ramp sample by sample while it filters and
 * soft-clips both channels in place. Each `process` works on local copies of its filters and
 * stores them back at the end, so the next block continues without a click. `update` has to run
 * first in every block, because `process` only reads the ramp.
 */
#include "pedals.h"

#include "../dsp/saturation.h"

namespace kelvo {

namespace {
const float kKnobGlide = dsp::glideCoefficient(0.02f);
const float kBoostLowCut = dsp::onePoleCoefficient(70.0f);
const float kOverdriveClipLowCut = dsp::onePoleCoefficient(350.0f);
const float kOverdriveTone = dsp::onePoleCoefficient(5000.0f);
const float kTealbreakerTone = dsp::onePoleCoefficient(3200.0f);

// Snapping is for the first block after a clear, when there is no earlier sound to glide from.
void follow(dsp::GlidingRamp& ramp, float target, bool snap) {
  if (snap) {
    ramp.snap(target);
  } else {
    ramp.follow(target, kKnobGlide);
  }
}
}  // namespace

// ---------------------------------------------------------------- Justa Boost

void JustaBoost::clear() { lowCut_[0] = lowCut_[1] = {}; }

bool JustaBoost::enabled(const ParameterStore& store) const {
  return store.on(ParamId::preFxActive) && store.on(ParamId::boostActive);
}

void JustaBoost::update(const ParameterStore& store, bool snap) {
  follow(gain_, dsp::decibelsToGain(store.get(ParamId::boostLevel)), snap);
}

void JustaBoost::process(StereoBlock& block) {
  const dsp::Ramp& ramp = gain_.ramp();
  // The step is added before the gain is used, so the first sample is already one step past `from`
  // and the last one sits at `from` plus `frames` steps.
  const float step = ramp.step(block.frames);
  const float lowCutCoefficient = kBoostLowCut;
  dsp::OnePole lowCut[2] = {lowCut_[0], lowCut_[1]};
  float gain = ramp.from;
  for (uint32_t i = 0; i < block.frames; ++i) {
    gain += step;
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      // Plenty of headroom: only peaks well above full scale round off.
      x = 2.0f * dsp::softClip(0.5f * gain * lowCut[c].highPass(x, lowCutCoefficient));
    }
  }
  lowCut_[0] = lowCut[0];
  lowCut_[1] = lowCut[1];
}

// ---------------------------------------------------------------- Halfman OD

void HalfmanOverdrive::clear() {
  for (int c = 0; c < 2; ++c) clippedLowCut_[c] = toneHighCut_[c] = {};
}

bool HalfmanOverdrive::enabled(const ParameterStore& store) const {
  return store.on(ParamId::preFxActive) && store.on(ParamId::overdriveActive);
}

void HalfmanOverdrive::update(const ParameterStore& store, bool snap) {
  // Drive 0..1 spans 6 to 36 dB of gain into the clipper.
  follow(drive_, dsp::decibelsToGain(6.0f + 30.0f * store.get(ParamId::overdriveDrive)), snap);
}

void HalfmanOverdrive::process(StereoBlock& block) {
  const dsp::Ramp& ramp = drive_.ramp();
  const float step = ramp.step(block.frames);
  const float clipLowCut = kOverdriveClipLowCut, tone = kOverdriveTone;
  dsp::OnePole lowCut[2] = {clippedLowCut_[0], clippedLowCut_[1]};
  dsp::OnePole highCut[2] = {toneHighCut_[0], toneHighCut_[1]};
  float drive = ramp.from;
  for (uint32_t i = 0; i < block.frames; ++i) {
    drive += step;
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      // Lows are cut before the clipper, so bass notes do not drive it and muddy the distortion.
      const float clipped = dsp::softClip(drive * lowCut[c].highPass(x, clipLowCut));
      // `x` is still the untouched input here, so the lows missing from the clipped path come back
      // through the clean share.
      x = highCut[c].lowPass(0.6f * x + 0.5f * clipped, tone);
    }
  }
  for (int c = 0; c < 2; ++c) {
    clippedLowCut_[c] = lowCut[c];
    toneHighCut_[c] = highCut[c];
  }
}

// ---------------------------------------------------------------- Tealbreaker

void Tealbreaker::clear() { toneHighCut_[0] = toneHighCut_[1] = {}; }

bool Tealbreaker::enabled(const ParameterStore& store) const {
  return store.on(ParamId::preFxActive) && store.on(ParamId::tealbreakerActive);
}

void Tealbreaker::update(const ParameterStore& store, bool snap) {
  // 0 leaves the level into the clipper unchanged, and 1 raises it by 26 dB, about 20 times.
  follow(drive_, dsp::decibelsToGain(26.0f * store.get(ParamId::tealbreakerGain)), snap);
}

void Tealbreaker::process(StereoBlock& block) {
  const dsp::Ramp& ramp = drive_.ramp();
  const float step = ramp.step(block.frames);
  const float tone = kTealbreakerTone;
  constexpr float kBias = 0.2f;
  // What the clipper gives for silence. Subtracting it makes zero input give zero output;
  // otherwise the bias would leave a constant offset in the signal.
  const float rest = dsp::softClip(kBias);
  dsp::OnePole highCut[2] = {toneHighCut_[0], toneHighCut_[1]};
  float drive = ramp.from;
  for (uint32_t i = 0; i < block.frames; ++i) {
    drive += step;
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      // The bias is added after the drive, so it stays 0.2 at any knob setting and the two
      // half-waves clip differently.
      x = highCut[c].lowPass(0.8f * (dsp::softClip(drive * x + kBias) - rest), tone);
    }
  }
  toneHighCut_[0] = highCut[0];
  toneHighCut_[1] = highCut[1];
}

}  // namespace kelvo
