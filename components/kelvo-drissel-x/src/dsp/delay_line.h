#pragma once
// A circular delay memory, sized once when render resources are allocated.
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvo::dsp {

class DelayLine {
public:
  // Main thread: room for at least `samples` samples of delay.
  void allocate(uint32_t samples) {
    uint32_t size = 1;
    while (size < samples + 2) size <<= 1;
    buffer_.assign(size, 0.0f);
    mask_ = size - 1;
    write_ = 0;
  }
  void release() {
    std::vector<float>().swap(buffer_);
    mask_ = 0;
    write_ = 0;
  }
  void clear() { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

  void push(float x) {
    buffer_[write_] = x;
    write_ = (write_ + 1) & mask_;
  }
  // The sample written `delay` pushes ago (1 is the latest).
  float tap(uint32_t delay) const { return buffer_[(write_ - delay) & mask_]; }
  // Linear interpolation between whole taps; `delay` at least 1.
  float tapFractional(float delay) const {
    const auto whole = static_cast<uint32_t>(delay);
    const float fraction = delay - static_cast<float>(whole);
    const float a = tap(whole);
    const float b = tap(whole + 1);
    return a + fraction * (b - a);
  }

private:
  std::vector<float> buffer_;
  uint32_t mask_ = 0;
  uint32_t write_ = 0;
};

}  // namespace kelvo::dsp
