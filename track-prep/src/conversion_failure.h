#pragma once
// How a failure reads on standard error. The converter's own failures are written in the
// ConversionFailure(message: "…") form the controlling process matches on; failures reported by
// a library (file open, create, decode, write) pass on that library's own text unchanged.
#include <string>
#include <string_view>

namespace ravo::trackprep {

// Starts the one line a failed conversion writes to standard error.
inline constexpr const char* kFailurePrefix = "Track preparation failed: ";

inline std::string conversionFailure(std::string_view message) {
  return "ConversionFailure(message: \"" + std::string(message) + "\")";
}

}  // namespace ravo::trackprep
