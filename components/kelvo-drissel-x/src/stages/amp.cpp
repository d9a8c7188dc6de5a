/*
 * Simulates a guitar amp with four voicings that share one circuit. Once per control block
 * update() picks the model, moves the switching fade, turns knob positions into gain targets and
 * redesigns the tone filters that changed. process() then runs each sample through the coupling
 * high-pass, one or two clipping stages, the tone stack and the power stage, ramping the gains
 * across the block. The filter memories belong to whichever model is current, so they are cleared
 * when the model is swapped. update() must run before the first process(), since the model index
 * starts at -1.
 */
#include "amp.h"

#include "../dsp/saturation.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {
const float kKnobGlide = dsp::glideCoefficient(0.02f);
// The model change fades over eight control blocks (about 5 ms) each way.
constexpr float kFadeStep = 1.0f / 8.0f;
constexpr float kBassHz = 120.0f, kMiddleHz = 650.0f, kTrebleHz = 2800.0f;
constexpr float kMiddleQ = 0.8f;
// A knob at 0.75 gives (0.75 - 0.5) * 24 = +6 dB, and the middle position is flat.
constexpr float kToneRangeDb = 24.0f;   // knob 0..1 spans -12..+12 dB
constexpr float kMiddleRangeDb = 18.0f;
constexpr float kBrightDb = 5.0f, kMidBoostDb = 6.0f;
constexpr float kOutputTrim = 0.25f;  // about -6 dBFS peaks for a guitar at default settings

// Velvet Clean, Headroom Hero, Crunch Carton, Hornet Lead.
constexpr AmpVoicing kVoicings[kAmpModelCount] = {
    {40.0f, -12.0f, 14.0f, 0.05f, false, 9000.0f, 0.55f, 0.45f, 0.6f, 0.7f},
    {70.0f, -6.0f, 34.0f, 0.15f, true, 7000.0f, 0.5f, 0.5f, 0.5f, 0.6f},
    {90.0f, 0.0f, 32.0f, 0.2f, true, 6500.0f, 0.5f, 0.65f, 0.55f, 0.6f},
    {120.0f, 10.0f, 44.0f, 0.25f, true, 6000.0f, 0.45f, 0.4f, 0.6f, 0.55f},
};

// Clamping before rounding keeps the result a valid index into the voicing table: 1.6 becomes
// model 2, and 7 becomes model 3.
int modelOf(const ParameterStore& store) {
  return static_cast<int>(std::lround(std::clamp(store.get(ParamId::ampType), 0.0f, float(kAmpModelCount - 1))));
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }
}  // namespace

// Empties the filter memories only. Gains, tone designs and the fade stay as they are, which lets
// update() call this in the middle of a model change.
void AmpSection::clear() {
  for (int c = 0; c < 2; ++c) {
    coupling_[c] = interstage_[c] = {};
    bassState_[c] = middleState_[c] = trebleState_[c] = {};
  }
}

bool AmpSection::enabled(const ParameterStore& store) const { return store.on(ParamId::ampActive); }

// Brings both kinds of model to the same five values, so the code after it needs no special case
// for knobs. A fixed voicing goes through the same dB mapping as real knobs: the first model's
// bass of 0.55 becomes (0.55 - 0.5) * 24 = +1.2 dB.
AmpSection::Knobs AmpSection::knobsOf(const ParameterStore& store, int model) const {
  const AmpVoicing& v = kVoicings[model];
  if (model == kHeadroomHeroModel) {
    const float mid = store.get(ParamId::heroMiddle) - 0.5f;
    return {store.get(ParamId::heroGain), (store.get(ParamId::heroBass) - 0.5f) * kToneRangeDb,
            mid * kMiddleRangeDb + kMidBoostDb * store.get(ParamId::heroMidBoost),
            (store.get(ParamId::heroTreble) - 0.5f) * kToneRangeDb + kBrightDb * store.get(ParamId::heroBright),
            store.get(ParamId::heroMaster)};
  }
  // Indexed by model, so the order must match kVoicings. The heroGain entry only keeps the
  // positions aligned, as that model has returned above.
  static constexpr ParamId kDriveOf[kAmpModelCount] = {ParamId::cleanVolume, ParamId::heroGain, ParamId::crunchDrive,
                                                       ParamId::leadDrive};
  return {store.get(kDriveOf[model]), (v.bass - 0.5f) * kToneRangeDb, (v.middle - 0.5f) * kMiddleRangeDb,
          (v.treble - 0.5f) * kToneRangeDb, v.master};
}

// Uses the voicing of model_, so update() settles the model first. For the third model with its
// drive at 0.5, the preamp gets lerp(0, 32, 0.5) = 16 dB and the second stage a factor of 1 + 3 *
// 0.5 = 2.5.
void AmpSection::followKnobs(const Knobs& knobs, bool snap) {
  const AmpVoicing& v = kVoicings[model_];
  const float preGain = dsp::decibelsToGain(lerp(v.minGainDb, v.maxGainDb, knobs.gain));
  // The second stage adds more as the gain knob rises; a clean model passes it through.
  const float stageGain = v.secondStage ? 1.0f + 3.0f * knobs.gain : 1.0f;
  // Squaring gives finer control at the low end: master 0 gives 0.25, 0.6 gives 1.24 and 1 gives
  // 3. The drive does not reach zero, so a master turned fully down still passes sound.
  const float powerDrive = 0.25f + 2.75f * knobs.master * knobs.master;
  if (snap) {
    preGain_.snap(preGain);
    stageGain_.snap(stageGain);
    powerDrive_.snap(powerDrive);
    bassDb_.snap(knobs.bassDb);
    middleDb_.snap(knobs.middleDb);
    trebleDb_.snap(knobs.trebleDb);
  } else {
    preGain_.follow(preGain, kKnobGlide);
    stageGain_.follow(stageGain, kKnobGlide);
    powerDrive_.follow(powerDrive, kKnobGlide);
    bassDb_.follow(knobs.bassDb, kKnobGlide);
    middleDb_.follow(knobs.middleDb, kKnobGlide);
    trebleDb_.follow(knobs.trebleDb, kKnobGlide);
  }
}

// Compares the glided values with those last designed, so filters are recomputed only while a tone
// gain moves. The designed values start as NaN, which is unequal to everything, so the first call
// designs all three.
void AmpSection::redesignToneStack() {
  if (bassDb_.value() != designed_[0]) {
    designed_[0] = bassDb_.value();
    bass_ = dsp::BiquadCoefficients::lowShelf(kBassHz, designed_[0]);
  }
  if (middleDb_.value() != designed_[1]) {
    designed_[1] = middleDb_.value();
    middle_ = dsp::BiquadCoefficients::peak(kMiddleHz, kMiddleQ, designed_[1]);
  }
  if (trebleDb_.value() != designed_[2]) {
    designed_[2] = trebleDb_.value();
    treble_ = dsp::BiquadCoefficients::highShelf(kTrebleHz, designed_[2]);
  }
}

// Changes model in three phases. While the wanted model differs, the fade falls by 1/8 per block
// with the old circuit still playing. Once its target has reached 0, the next call swaps the
// circuit, and later calls raise the fade to 1 again. Going back to the old model before the swap
// just reverses the fade, and a third choice made meanwhile is the one swapped in.
void AmpSection::update(const ParameterStore& store, bool snap) {
  const int wanted = modelOf(store);
  if (snap || model_ < 0) {
    // Nothing needs fading out on a snap or on the very first update, so the model takes over at
    // full level. Setting snap also covers a first call that came without it.
    model_ = wanted;
    fade_.snap(1.0f);
    snap = true;
  } else if (wanted != model_ && fade_.to == 0.0f) {
    // Silent now: swap the circuit and start it from rest at its own knob settings.
    model_ = wanted;
    // Memories and gains of the old circuit would otherwise carry over into the new one and be
    // heard as it fades in.
    clear();
    snap = true;
    fade_.next(kFadeStep);
  } else {
    fade_.next(wanted != model_ ? std::max(0.0f, fade_.to - kFadeStep) : std::min(1.0f, fade_.to + kFadeStep));
  }
  const AmpVoicing& v = kVoicings[model_];
  couplingCoefficient_ = dsp::onePoleCoefficient(v.couplingHz);
  interstageCoefficient_ = dsp::onePoleCoefficient(v.interstageHz);
  followKnobs(knobsOf(store, model_), snap);
  redesignToneStack();
}

// Needs a valid model_ and at least one frame, because the steps divide by the frame count.
void AmpSection::process(StereoBlock& block) {
  const AmpVoicing& v = kVoicings[model_];
  const float n = static_cast<float>(block.frames);
  const dsp::Ramp& pre = preGain_.ramp();
  const dsp::Ramp& stage = stageGain_.ramp();
  const dsp::Ramp& power = powerDrive_.ramp();
  const float preStep = (pre.to - pre.from) / n, stageStep = (stage.to - stage.from) / n;
  const float powerStep = (power.to - power.from) / n, fadeStep = (fade_.to - fade_.from) / n;
  const float firstBias = v.bias, secondBias = -0.5f * v.bias;
  // What each biased clipper puts out at rest. Subtracting it makes silence come out as exactly 0,
  // so the bias adds asymmetry without a constant offset.
  const float firstRest = dsp::softClip(firstBias), secondRest = dsp::softClip(secondBias);
  // A clean model's second stage is a plain pass-through.
  const float secondMix = v.secondStage ? 1.0f : 0.0f;
  const float coupling = couplingCoefficient_, interstage = interstageCoefficient_;
  const dsp::BiquadCoefficients bass = bass_, middle = middle_, treble = treble_;
  // The loop works on local copies of the filter memories. Any state added here must also be
  // written back after the loop, or each block would restart from old memory.
  dsp::OnePole couplingState[2] = {coupling_[0], coupling_[1]};
  dsp::OnePole interstageState[2] = {interstage_[0], interstage_[1]};
  dsp::BiquadState bassState[2] = {bassState_[0], bassState_[1]};
  dsp::BiquadState middleState[2] = {middleState_[0], middleState_[1]};
  dsp::BiquadState trebleState[2] = {trebleState_[0], trebleState_[1]};

  float preGain = pre.from, stageGain = stage.from, powerDrive = power.from, fade = fade_.from;
  for (uint32_t i = 0; i < block.frames; ++i) {
    preGain += preStep;
    stageGain += stageStep;
    powerDrive += powerStep;
    fade += fadeStep;
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      float y = couplingState[c].highPass(x, coupling);
      y = dsp::softClip(preGain * y + firstBias) - firstRest;
      y = interstageState[c].lowPass(y, interstage);
      // With secondMix at 1 the y terms cancel and the clipped value replaces y; with 0, y stays
      // unchanged.
      y += secondMix * (dsp::softClip(stageGain * y + secondBias) - secondRest - y);
      y = trebleState[c].process(treble, middleState[c].process(middle, bassState[c].process(bass, y)));
      // The fade multiplies after the power stage, so a model change alters the level and not the
      // amount of saturation.
      x = fade * kOutputTrim * dsp::softClip(powerDrive * y);
    }
  }
  for (int c = 0; c < 2; ++c) {
    coupling_[c] = couplingState[c];
    interstage_[c] = interstageState[c];
    bassState_[c] = bassState[c];
    middleState_[c] = middleState[c];
    trebleState_[c] = trebleState[c];
  }
}

}  // namespace kelvo
