#include "session_token.h"

#include <sodium.h>
#include <stdexcept>

namespace ravo::service {

std::string newSessionToken() {
  if (sodium_init() < 0) throw std::runtime_error("The random source is unavailable.");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex);
}

bool tokenMatches(std::string_view presented, std::string_view token) {
  // Only the length can leak, and every token has the same length.
  if (presented.size() != token.size() || token.empty()) return false;
  return sodium_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace ravo::service
