#pragma once
#include "ravo/json_line.h"

#include <span>

namespace ravo::tone {

inline constexpr const char* kBadRenderedAudioMessage = "Non-finite or empty rendered audio.";

// Whole-clip level of interleaved stereo samples, both channels together.
struct AudioStats {
  double rms = 0;
  double peak = 0;
};

// Fails with kBadRenderedAudioMessage when there are no samples or any is not finite.
AudioStats stats(std::span<const float> samples);

// {"peak": …, "rms": …}
Json statsJson(const AudioStats& stats);

}  // namespace ravo::tone
