/*
 * Adds a feedback echo to both channels, each with its own delay line. update() converts the
 * parameters into ramp targets for delay length, feedback and blend, and process() moves along
 * those ramps sample by sample. The delayed signal goes two ways: straight to the output, and
 * through two filters and a clipper back into the line. allocate() must come first, because
 * clear() and process() work on the lines.
 */
#include "echo.h"

#include "../dsp/saturation.h"

namespace kelvo {

namespace {
const float kTimeGlide = dsp::glideCoefficient(0.08f);
const float kKnobGlide = dsp::glideCoefficient(0.02f);
const float kDarken = dsp::onePoleCoefficient(4500.0f);
const float kThin = dsp::onePoleCoefficient(90.0f);
}  // namespace

void MillipedeDelay::allocate() {
  // The cast drops a fraction of a sample; the two extra samples keep the line longer than the
  // longest delay that can be set.
  const auto longest = static_cast<uint32_t>(infoOf(ParamId::delayTime).maximum * 0.001f * dsp::kSampleRate) + 2;
  for (auto& line : line_) line.allocate(longest);
}

void MillipedeDelay::release() {
  for (auto& line : line_) line.release();
}

// Without emptying the lines, switching the delay back on would replay echoes from before it was
// switched off.
void MillipedeDelay::clear() {
  for (int c = 0; c < 2; ++c) {
    line_[c].clear();
    darken_[c] = thin_[c] = {};
  }
}

bool MillipedeDelay::enabled(const ParameterStore& store) const {
  return store.on(ParamId::postFxActive) && store.on(ParamId::delayActive);
}

void MillipedeDelay::update(const ParameterStore& store, bool snap) {
  const float delay = store.get(ParamId::delayTime) * 0.001f * dsp::kSampleRate;
  const float feedback = store.get(ParamId::delayFeedback) * 0.01f;
  const float blend = store.get(ParamId::delayBlend);
  if (snap) {
    delaySamples_.snap(delay);
    feedback_.snap(feedback);
    blend_.snap(blend);
  } else {
    // The time glides with a slower constant than the other knobs, since moving the read position
    // bends the pitch of the repeats.
    delaySamples_.follow(delay, kTimeGlide);
    feedback_.follow(feedback, kKnobGlide);
    blend_.follow(blend, kKnobGlide);
  }
}

void MillipedeDelay::process(StereoBlock& block) {
  const dsp::Ramp& time = delaySamples_.ramp();
  const dsp::Ramp& feedback = feedback_.ramp();
  const dsp::Ramp& blend = blend_.ramp();
  const float timeStep = time.step(block.frames), feedbackStep = feedback.step(block.frames);
  const float blendStep = blend.step(block.frames);
  const float darkenCoefficient = kDarken, thinCoefficient = kThin;
  dsp::OnePole darken[2] = {darken_[0], darken_[1]};
  dsp::OnePole thin[2] = {thin_[0], thin_[1]};
  float delay = time.from, gain = feedback.from, mix = blend.from;
  for (uint32_t i = 0; i < block.frames; ++i) {
    delay += timeStep;
    gain += feedbackStep;
    mix += blendStep;
    for (int c = 0; c < 2; ++c) {
      float& x = block.channel[c][i];
      // The line is read before the new sample goes in, because what is written depends on what
      // was read.
      const float wet = line_[c].tapFractional(delay);
      const float repeat = thin[c].highPass(darken[c].lowPass(wet, darkenCoefficient), thinCoefficient);
      // The clipper keeps even full feedback on loud input bounded.
      line_[c].push(x + gain * dsp::softClip(repeat));
      // The output takes the unfiltered tap, so the first echo is as bright as the input and each
      // later one has passed the filters once more.
      x += mix * wet;
    }
  }
  for (int c = 0; c < 2; ++c) {
    darken_[c] = darken[c];
    thin_[c] = thin[c];
  }
}

}  // namespace kelvo
