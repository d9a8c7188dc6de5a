#pragma once
// The command line: `track-prep input output speed`, checked before any file is touched.
#include <optional>
#include <string>

namespace ravo::trackprep {

// Printed on standard error, on its own, whenever the command line is wrong.
inline constexpr const char* kUsageText = "input output speed[0.5..1.0]";

// Speeds outside this range are a usage error (1.0 keeps the tempo, 0.5 halves it).
inline constexpr double kSlowestSpeed = 0.5;
inline constexpr double kFastestSpeed = 1.0;

struct Arguments {
  std::string input;
  std::string output;
  double speed = 1.0;
};

// Exactly three arguments after the program name, the third a number that parses in full and
// lies within the speed range; nothing otherwise.
std::optional<Arguments> parseArguments(int argc, const char* const* argv);

}  // namespace ravo::trackprep
