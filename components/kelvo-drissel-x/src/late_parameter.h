#pragma once
// A published parameter whose written values become readable only a little later, as the
// vendor's engine picks them up asynchronously. The sound follows the new target at once (and
// glides toward it); hosts reading the value back see the old one until the delay has passed.
#include "parameter_list.h"
#include "parameter_store.h"

#include "ravo/platform/audio_unit.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelvo {

class LateParameter : public ravo::platform::Parameter {
public:
  LateParameter(const ParameterInfo& info, ParameterStore& store, std::chrono::nanoseconds delay, bool ignoresHostWrites);

  ParamId id() const { return id_; }

  // What a reader sees: the target once its time has come, the previous value before.
  float value() const override;

  // A host write: ignored for read-only parameters, for parameters this build ignores and for
  // non-finite values; clamped into range otherwise.
  void setValue(float value) override;

  // Takes a new target from inside the plug-in (full state, preset stepping), with the same
  // late arrival; read-only parameters accept it too.
  void arrive(float value);

  // The latest target, whether or not it is readable yet.
  float target() const { return store_.get(id_); }

private:
  ParamId id_;
  ParameterStore& store_;
  std::chrono::nanoseconds delay_;
  bool acceptsHostWrites_;
  std::atomic<float> previous_;
  std::atomic<int64_t> visibleAtNanos_{0};
};

// "Preset Previous" / "Preset Next": a write of 1 steps the read-only preset number. The value
// itself reads back like any other, and arriving from a full state steps nothing.
class PresetStepParameter : public LateParameter {
public:
  PresetStepParameter(const ParameterInfo& info, ParameterStore& store, std::chrono::nanoseconds delay,
                      bool ignoresHostWrites, LateParameter& presetNumber, int step);

  void setValue(float value) override;

private:
  LateParameter& presetNumber_;
  int step_;
  bool ignoresHostWrites_;
};

}  // namespace kelvo
