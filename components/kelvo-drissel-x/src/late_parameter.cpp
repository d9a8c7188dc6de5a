/*
 * Delays what readers see of a write while the store takes the new target at once. Host writes
 * pass a permission check and then join internal writes in arrive(), which records the old value
 * and due time before setting the target.
 */
#include "late_parameter.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

LateParameter::LateParameter(const ParameterInfo& info, ParameterStore& store, std::chrono::nanoseconds delay,
                             bool ignoresHostWrites)
    : Parameter(info.address, std::string(info.name), info.minimum, info.maximum, info.flags(), info.unit),
      id_(info.id),
      store_(store),
      delay_(delay),
      acceptsHostWrites_(info.writable && !ignoresHostWrites),
      previous_(store.get(info.id)) {}

float LateParameter::value() const {
  // The target first: a write publishes its due time before its target, so a reader that sees a
  // new target also sees when it becomes visible, and never returns it early.
  const float target = store_.get(id_);
  const int64_t visibleAt = visibleAtNanos_.load(std::memory_order_acquire);
  if (nowNanos() >= visibleAt) return target;
  return previous_.load(std::memory_order_relaxed);
}

void LateParameter::setValue(float value) {
  if (acceptsHostWrites_) arrive(value);
}

void LateParameter::arrive(float value) {
  if (!std::isfinite(value)) return;
  value = std::clamp(value, minimum(), maximum());
  // Reads the visible value before the due time moves. With a 3 ms delay, writing 0.8 over 0.2 and
  // then 0.5 one millisecond later keeps 0.2 readable until 4 ms.
  previous_.store(this->value(), std::memory_order_relaxed);
  visibleAtNanos_.store(nowNanos() + delay_.count(), std::memory_order_release);
  store_.set(id_, value);
}

PresetStepParameter::PresetStepParameter(const ParameterInfo& info, ParameterStore& store,
                                         std::chrono::nanoseconds delay, bool ignoresHostWrites,
                                         LateParameter& presetNumber, int step)
    : LateParameter(info, store, delay, ignoresHostWrites),
      presetNumber_(presetNumber),
      step_(step),
      ignoresHostWrites_(ignoresHostWrites) {}

void PresetStepParameter::setValue(float value) {
  LateParameter::setValue(value);
  if (ignoresHostWrites_ || !(value >= 0.5f)) return;
  // Steps from the target, so two quick writes from 5 reach 7 even before 6 is readable. arrive()
  // gets past the read-only check and clamps at both ends, so the number does not wrap.
  presetNumber_.arrive(presetNumber_.target() + static_cast<float>(step_));
}

}  // namespace kelvo
