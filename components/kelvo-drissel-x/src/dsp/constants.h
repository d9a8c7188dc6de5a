#pragma once
#include <cstdint>

namespace kelvo::dsp {

inline constexpr float kSampleRate = 48000.0f;
inline constexpr float kPi = 3.14159265358979f;
// Parameters are followed once per control block; gains glide sample by sample inside it.
inline constexpr uint32_t kControlBlock = 32;

}  // namespace kelvo::dsp
