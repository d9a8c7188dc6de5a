#include "arguments.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace ravo::trackprep {

namespace {
// The whole text as a number: no leading blanks, no trailing characters. A leading '+' is
// accepted, as people write it; from_chars alone refuses it.
std::optional<double> parseWholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<Arguments> parseArguments(int argc, const char* const* argv) {
  if (argc != 4) return std::nullopt;
  const auto speed = parseWholeNumber(argv[3]);
  // NaN fails both comparisons, so it is refused here too.
  if (!speed || !(*speed >= kSlowestSpeed && *speed <= kFastestSpeed)) return std::nullopt;
  return Arguments{argv[1], argv[2], *speed};
}

}  // namespace ravo::trackprep
