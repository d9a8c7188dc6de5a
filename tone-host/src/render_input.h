#pragma once
// What a render plays into the plug-in: a dry guitar clip sent as Base64 PCM, or the built-in
// synthetic phrase.
#include "ravo/json_line.h"
#include "ravo/platform/audio_format.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ravo::tone {

inline constexpr const char* kBadPcmMessage = "Provide 0.5–15 seconds of mono 48 kHz PCM16 dry guitar.";
inline constexpr size_t kShortestPcmBytes = 48'000;
inline constexpr size_t kLongestPcmBytes = 1'440'000;
inline constexpr double kPcmRate = 48000;
inline constexpr uint32_t kSyntheticFrames = 192'000;

// The input of "render" and "compare": the synthetic phrase when "synthetic" is true, otherwise
// "pcm" (Base64 of mono signed 16-bit little-endian samples) at "rate" 48000, 48,000 to
// 1,440,000 bytes and an even count. Any fault gives kBadPcmMessage.
std::shared_ptr<const platform::PcmBuffer> inputBuffer(const Json& request);

// Four decaying harmonic notes of one second each (110, 146.8324, 164.8138 and 220 Hz) on both
// channels; computed once and shared, as it never changes.
std::shared_ptr<const platform::PcmBuffer> syntheticPhrase();

}  // namespace ravo::tone
