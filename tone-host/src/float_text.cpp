#include "float_text.h"

#include <charconv>
#include <cmath>

namespace ravo::tone {

namespace {
// Between these magnitudes the fixed form is readable; outside them it would run to dozens of
// digits, so the shortest form (which may use an exponent) is taken instead.
constexpr float kSmallestFixed = 1e-6f;
constexpr float kLargestFixed = 1e15f;
}  // namespace

std::string floatText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  const float magnitude = std::fabs(value);
  const bool fixed = magnitude == 0.0f || (magnitude >= kSmallestFixed && magnitude < kLargestFixed);
  auto result = fixed ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                      : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace ravo::tone
