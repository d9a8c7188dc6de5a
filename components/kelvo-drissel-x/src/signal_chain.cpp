/*
 * Drives the twelve effect stages in order over a stereo buffer, in place. process() cuts each
 * call into control blocks, and each block passes through every slot before the output gain is
 * applied. A slot reads its switch and settings from the shared parameter store once per block, so
 * changes take effect at block borders and are ramped inside the block. allocate() has to come
 * before process(), because it gives the stages their memory and then brings them to a known
 * state.
 */
#include "signal_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo {

namespace {
// A section switch fades over about 10 ms (15 control blocks).
constexpr float kSwitchStep = 1.0f / 15.0f;
const float kOutputGlide = dsp::glideCoefficient(0.02f);

float outputGainOf(const ParameterStore& store) { return dsp::decibelsToGain(store.get(ParamId::outputGain)); }
}  // namespace

// The slots hold pointers to this object's own members, so the chain has to stay where it was
// built. Their order here is the processing order.
SignalChain::SignalChain(const ParameterStore& store)
    : store_(store),
      slots_{{slotOf(gate_), slotOf(boost_), slotOf(overdrive_), slotOf(tealbreaker_), slotOf(envelopeFilter_),
              slotOf(eqCompressor_), slotOf(amp_), slotOf(cabinet_), slotOf(tremolo_), slotOf(doubler_), slotOf(delay_),
              slotOf(reverb_)}} {}

void SignalChain::allocate() {
  for (Slot& slot : slots_) slot.stage->allocate();
  reset();
}

void SignalChain::release() {
  for (Slot& slot : slots_) slot.stage->release();
}

// Stages that are off get no update here; runSlot() gives them a snapped one when they wake.
void SignalChain::reset() {
  for (Slot& slot : slots_) {
    slot.stage->clear();
    const bool on = slot.stage->enabled(store_);
    slot.dormant = !on;
    slot.mix.snap(on ? 1.0f : 0.0f);
    if (on) slot.stage->update(store_, true);
  }
  outputGain_.snap(outputGainOf(store_));
}

void SignalChain::process(float* left, float* right, uint32_t frames) {
  // Anything that is not a number would poison every filter memory until the next reset.
  for (float* channel : {left, right}) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (!std::isfinite(channel[i])) channel[i] = 0.0f;
    }
  }
  for (uint32_t offset = 0; offset < frames; offset += dsp::kControlBlock) {
    // The last block may be shorter. It still takes a whole fade step, because ramps move once per
    // block and spread over block.frames.
    StereoBlock block{{left + offset, right + offset}, std::min(dsp::kControlBlock, frames - offset)};
    processBlock(block);
  }
}

void SignalChain::processBlock(StereoBlock& block) {
  for (Slot& slot : slots_) runSlot(slot, block);

  outputGain_.follow(outputGainOf(store_), kOutputGlide);
  const dsp::Ramp& gain = outputGain_.ramp();
  if (gain.settled() && gain.to == 1.0f) return;
  const float step = gain.step(block.frames);
  for (int c = 0; c < 2; ++c) {
    // Restarting from the same value gives both channels the same ramp.
    float g = gain.from;
    for (uint32_t i = 0; i < block.frames; ++i) {
      g += step;
      block.channel[c][i] *= g;
    }
  }
}

void SignalChain::runSlot(Slot& slot, StereoBlock& block) {
  const bool on = slot.stage->enabled(store_);
  if (slot.dormant) {
    if (!on) return;
    // Coming back: start from silence inside, at the current settings.
    slot.stage->clear();
    // The snap keeps the stage from gliding in from settings that went stale while it slept.
    slot.stage->update(store_, true);
    slot.dormant = false;
  } else {
    slot.stage->update(store_, false);
  }
  // Fading continues from the current mix, so a switch flipped back halfway simply turns round.
  // The clamps make the ends exactly 0 and 1, which the equality tests below rely on.
  slot.mix.next(on ? std::min(1.0f, slot.mix.to + kSwitchStep) : std::max(0.0f, slot.mix.to - kSwitchStep));

  if (slot.mix.settled() && slot.mix.to == 1.0f) {
    slot.stage->process(block);
    return;
  }
  // Holds one control block at most, which process() guarantees.
  float dry[2][dsp::kControlBlock];
  for (int c = 0; c < 2; ++c) {
    std::memcpy(dry[c], block.channel[c], block.frames * sizeof(float));
  }
  slot.stage->process(block);
  const float step = slot.mix.step(block.frames);
  for (int c = 0; c < 2; ++c) {
    float wet = slot.mix.from;
    for (uint32_t i = 0; i < block.frames; ++i) {
      wet += step;
      block.channel[c][i] = dry[c][i] + wet * (block.channel[c][i] - dry[c][i]);
    }
  }
  // The block that fades down to 0 is still played; the slot goes dormant in the block after it.
  if (slot.mix.settled() && slot.mix.to == 0.0f) slot.dormant = true;
}

}  // namespace kelvo
