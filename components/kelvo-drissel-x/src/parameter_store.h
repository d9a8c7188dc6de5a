#pragma once
// The values the sound follows, one atomic slot per parameter: written on the main thread,
// read by the render thread once per control block.
#include "parameter_list.h"

#include <array>
#include <atomic>

namespace kelvo {

class ParameterStore {
public:
  ParameterStore() {
    for (const ParameterInfo& info : parameterTable()) slots_[indexOf(info.id)].store(info.defaultValue);
  }

  float get(ParamId id) const { return slots_[indexOf(id)].load(std::memory_order_acquire); }
  bool on(ParamId id) const { return get(id) >= 0.5f; }
  void set(ParamId id, float value) { slots_[indexOf(id)].store(value, std::memory_order_release); }

private:
  std::array<std::atomic<float>, kParameterCount> slots_;
};

}  // namespace kelvo
