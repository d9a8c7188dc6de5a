/*
 * Trims surrounding spaces from a name and refuses it when it is empty, too long or holds
 * characters a name cannot carry.
 */
#include "names.h"

#include "service_failure.h"

namespace ravo::service {

namespace {
constexpr size_t kLongestName = 80;

// Counts UTF-8 characters (continuation bytes are not counted).
size_t characters(const std::string& text) {
  size_t count = 0;
  // Top bits 10 mark a continuation byte, so a two-byte "é" adds one to the count.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}
}  // namespace

std::string checkedName(const std::string& name) {
  const auto first = name.find_first_not_of(' ');
  const auto last = name.find_last_not_of(' ');
  const std::string trimmed = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  if (trimmed.empty() || characters(trimmed) > kLongestName) throw ServiceFailure(kBadNameMessage);
  for (unsigned char c : trimmed) {
    // Bytes from 0x80 up pass, which lets UTF-8 letters through.
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') throw ServiceFailure(kBadNameMessage);
  }
  if (trimmed == "." || trimmed == "..") throw ServiceFailure(kBadNameMessage);
  return trimmed;
}

}  // namespace ravo::service
