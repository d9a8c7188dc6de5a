/*
 * Holds two modulation effects, a tremolo that moves low and high frequencies against each other
 * and a doubler that adds a slowly wavering delayed copy. Each owns an oscillator that advances
 * once per block, and process() ramps linearly towards the value it gives. A snap requested in
 * update() is only noted in a flag, because the oscillator moves by the frame count, which is
 * first known in process().
 */
#include "modulation.h"

#include <cmath>

namespace kelvo {

namespace {
const float kKnobGlide = dsp::glideCoefficient(0.05f);
const float kCrossover = dsp::onePoleCoefficient(700.0f);
constexpr float kDoublerRateHz = 0.35f;
constexpr float kDoublerDelayMs[2] = {14.0f, 21.0f};
constexpr float kDoublerSwingMs = 1.5f;
constexpr float kDoublerLevel = 0.7f;
constexpr float kDoublerTrim = 0.75f;

float millisecondsToSamples(float ms) { return ms * 0.001f * dsp::kSampleRate; }
}  // namespace

// Returns the sine at the end of the coming block, which callers use as a ramp target. Taking off
// the whole cycles keeps the phase between 0 and 1, so it does not lose precision as time goes on.
float BlockOscillator::advance(float hz, uint32_t frames) {
  phase_ += hz * static_cast<float>(frames) / dsp::kSampleRate;
  phase_ -= std::floor(phase_);
  return std::sin(2.0f * dsp::kPi * phase_);
}

// ---------------------------------------------------------------- Harmonic Tremolo

void HarmonicTremolo::clear() {
  oscillator_.restart();
  crossover_[0] = crossover_[1] = {};
}

bool HarmonicTremolo::enabled(const ParameterStore& store) const {
  return store.on(ParamId::postFxActive) && store.on(ParamId::tremoloActive);
}

void HarmonicTremolo::update(const ParameterStore& store, bool snap) {
  const float rate = store.get(ParamId::tremoloRate);
  const float depth = store.get(ParamId::tremoloDepth) * 0.01f;
  if (snap) {
    rate_.snap(rate);
    depth_.snap(depth);
    // Left for advance() to consume, so that the first block after a reset holds its gains steady
    // instead of ramping from old ones.
    snapGains_ = true;
  } else {
    rate_.follow(rate, kKnobGlide);
    depth_.follow(depth, kKnobGlide);
  }
}

// The two gains mirror each other and add up to 2 - depth. At full depth a wave of 1 gives low 0
// and high 1, a wave of -1 the reverse, and a wave of 0 gives 0.5 for both. At depth 0 both stay
// at 1.
void HarmonicTremolo::advance(uint32_t frames) {
  const float wave = oscillator_.advance(rate_.value(), frames);
  const float low = 1.0f - depth_.value() * (0.5f + 0.5f * wave);
  const float high = 1.0f - depth_.value() * (0.5f - 0.5f * wave);
  if (snapGains_) {
    lowGain_.snap(low);
    highGain_.snap(high);
    snapGains_ = false;
  } else {
    lowGain_.next(low);
    highGain_.next(high);
  }
}

void HarmonicTremolo::process(StereoBlock& block) {
  advance(block.frames);
  const float lowStep = lowGain_.step(block.frames), highStep = highGain_.step(block.frames);
  const float crossover = kCrossover;
  dsp::OnePole split[2] = {crossover_[0], crossover_[1]};
  float low = lowGain_.from, high = highGain_.from;
  for (uint32_t i = 0; i < block.frames; ++i) {
    low += lowStep;
    high += highStep;
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      const float lows = split[c].lowPass(x, crossover);
      // The high band is whatever the low-pass left out, so with both gains at 1 the bands add
      // back up to the input.
      x = low * lows + high * (x - lows);
    }
  }
  crossover_[0] = split[0];
  crossover_[1] = split[1];
}

// ---------------------------------------------------------------- Doubler

void Doubler::allocate() {
  // Sized for the longer of the two delays at the top of its swing, 21 + 1.5 = 22.5 ms, plus room
  // for the fraction the cast drops. Raising the first delay above the second would need a change
  // here.
  const auto longest = static_cast<uint32_t>(millisecondsToSamples(kDoublerDelayMs[1] + kDoublerSwingMs)) + 2;
  for (auto& line : line_) line.allocate(longest);
}

void Doubler::release() {
  for (auto& line : line_) line.release();
}

void Doubler::clear() {
  oscillator_.restart();
  for (auto& line : line_) line.clear();
}

bool Doubler::enabled(const ParameterStore& store) const {
  return store.on(ParamId::postFxActive) && store.on(ParamId::doublerActive);
}

// No setting is followed here, since rate, delay and level are constants; only the snap request
// matters.
void Doubler::update(const ParameterStore&, bool snap) {
  if (snap) snapDelays_ = true;
}

void Doubler::advance(uint32_t frames) {
  const float wave = oscillator_.advance(kDoublerRateHz, frames);
  for (int c = 0; c < 2; ++c) {
    // The two channels swing in opposite directions, which widens the image.
    const float delay = millisecondsToSamples(kDoublerDelayMs[c] + (c == 0 ? wave : -wave) * kDoublerSwingMs);
    // At a wave of 1 the delays are 14 + 1.5 = 15.5 ms and 21 - 1.5 = 19.5 ms. Snapping avoids a
    // fast pitch slide from wherever the delay stood before.
    if (snapDelays_) {
      delay_[c].snap(delay);
    } else {
      delay_[c].next(delay);
    }
  }
  // Cleared after the loop, so that both channels get the snap.
  snapDelays_ = false;
}

void Doubler::process(StereoBlock& block) {
  advance(block.frames);
  float delay[2] = {delay_[0].from, delay_[1].from};
  const float step[2] = {delay_[0].step(block.frames), delay_[1].step(block.frames)};
  for (uint32_t i = 0; i < block.frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      delay[c] += step[c];
      // The line takes the plain input with no feedback, so one copy is heard and nothing builds
      // up.
      line_[c].push(x);
      // The trim makes up for the added copy: where both coincide the sum is 0.75 * (1 + 0.7) =
      // 1.275 times the input, instead of 1.7.
      x = kDoublerTrim * (x + kDoublerLevel * line_[c].tapFractional(delay[c]));
    }
  }
}

}  // namespace kelvo
