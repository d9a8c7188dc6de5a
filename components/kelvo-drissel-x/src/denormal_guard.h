#pragma once
// Treats denormal floats as zero while it lives. Reverb and delay tails decay into denormals,
// which the processor handles up to a hundred times slower; rounding them to zero is inaudible.
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kelvo {

#if defined(__SSE__)
class DenormalGuard {
public:
  DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~DenormalGuard() { _mm_setcsr(saved_); }
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_;
};
#else
class DenormalGuard {};
#endif

}  // namespace kelvo
