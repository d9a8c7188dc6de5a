#pragma once
// The one JSON object a successful conversion prints, with its seven keys in sorted order.
#include "ravo/json_line.h"
#include "track_conversion.h"

namespace ravo::trackprep {

// Always 48000: the rate of every prepared track, as an integer.
inline constexpr int kResultSampleRate = 48000;

Json resultObject(const ConversionResult& result);

}  // namespace ravo::trackprep
