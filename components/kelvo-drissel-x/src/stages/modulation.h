#pragma once
// Post effects that move: "Harmonic Tremolo" (lows and highs pulse in turn) and "Doubler" (a
// second, slightly late and wavering copy of the signal, spread across the channels).
#include "../dsp/delay_line.h"
#include "../dsp/filters.h"
#include "../dsp/smoothing.h"
#include "stage.h"

namespace kelvo {

// A slow sine, advanced once per control block (its rates are far below the block rate) by
// that block's length, so its speed does not depend on how hosts cut their render calls.
class BlockOscillator {
public:
  void restart() { phase_ = 0.0f; }
  float advance(float hz, uint32_t frames);

private:
  float phase_ = 0.0f;
};

class HarmonicTremolo final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  void advance(uint32_t frames);

  BlockOscillator oscillator_;
  dsp::Smoothed rate_, depth_;
  bool snapGains_ = true;
  dsp::Ramp lowGain_, highGain_;
  dsp::OnePole crossover_[2];
};

class Doubler final : public Stage {
public:
  void allocate() override;
  void release() override;
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  void advance(uint32_t frames);

  BlockOscillator oscillator_;
  bool snapDelays_ = true;
  dsp::Ramp delay_[2];  // in samples, per channel
  dsp::DelayLine line_[2];
};

}  // namespace kelvo
