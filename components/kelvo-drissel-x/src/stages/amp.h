#pragma once
// The amp section: four amp models chosen by "Amp Type". Each is a coupling high-pass, a preamp
// of one or two saturating gain stages, a three-band tone stack, a master volume into a softly
// saturating power stage. Model 1, "Headroom Hero", has the full set of knobs (gain, bass,
// middle, treble, master, bright, mid boost); the others have one drive knob and a fixed
// voicing. Changing the model fades the section out and in again, so the switch never clicks.
#include "../dsp/filters.h"
#include "../dsp/smoothing.h"
#include "stage.h"

namespace kelvo {

struct AmpVoicing {
  float couplingHz;
  float minGainDb, maxGainDb;  // preamp gain across the gain (or drive) knob
  float bias;                  // asymmetry of the first stage
  bool secondStage;
  float interstageHz;
  float bass, middle, treble;  // fixed knob positions of models without a tone stack
  float master;
};

class AmpSection final : public Stage {
public:
  void clear() override;
  bool enabled(const ParameterStore& store) const override;
  void update(const ParameterStore& store, bool snap) override;
  void process(StereoBlock& block) override;

private:
  struct Knobs {
    float gain, bassDb, middleDb, trebleDb, master;
  };
  Knobs knobsOf(const ParameterStore& store, int model) const;
  void followKnobs(const Knobs& knobs, bool snap);
  void redesignToneStack();

  int model_ = -1;
  dsp::Ramp fade_;  // 0..1, dips to 0 while the model changes
  dsp::GlidingRamp preGain_, stageGain_, powerDrive_;
  dsp::Smoothed bassDb_, middleDb_, trebleDb_;
  float designed_[3] = {NAN, NAN, NAN};
  float couplingCoefficient_ = 0.0f, interstageCoefficient_ = 0.0f;
  dsp::BiquadCoefficients bass_, middle_, treble_;

  dsp::OnePole coupling_[2], interstage_[2];
  dsp::BiquadState bassState_[2], middleState_[2], trebleState_[2];
};

}  // namespace kelvo
