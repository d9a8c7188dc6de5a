#pragma once
// One conversion from source file to prepared track, after the command line has been checked:
// open the source, check its limits, stretch it block by block into the output file, and report
// what was written. Nothing is printed here; the failure text comes back ready for the line.
#include "arguments.h"
#include "ravo/outcome.h"

#include <cstdint>

namespace ravo::trackprep {

inline constexpr const char* kSourceLimitsMessage = "Use mono/stereo audio, 0.5 seconds to ten minutes after slowing.";
// Shorter sources give the stretcher too little to work with, in seconds.
inline constexpr double kShortestSourceSeconds = 0.5;
// The longest prepared track (duration ÷ speed), in seconds: ten minutes.
inline constexpr double kLongestResultSeconds = 600.0;

struct ConversionResult {
  double latencySeconds = 0;
  int64_t frames = 0;
  double originalSeconds = 0;
  float peak = 0;
  double speed = 1.0;
};

Outcome<ConversionResult> convertTrack(const Arguments& arguments);

}  // namespace ravo::trackprep
