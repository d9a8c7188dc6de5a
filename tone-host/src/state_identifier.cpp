/*
 * Tests an identifier's length, then each character against explicit ASCII ranges, so the process
 * locale cannot widen what passes, and dots and slashes fail.
 */
#include "state_identifier.h"

namespace ravo::tone {

namespace {
constexpr size_t kLongestIdentifier = 64;

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
}  // namespace

bool isStateIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kLongestIdentifier) return false;
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

}  // namespace ravo::tone
