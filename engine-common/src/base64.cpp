#include "ravo/base64.h"

#include <algorithm>
#include <sodium.h>

namespace ravo {

namespace {
// The standard alphabet and its padding character; where "=" may stand is the decoder's check.
bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}
}  // namespace

std::optional<std::vector<uint8_t>> decodeStrictBase64(std::string_view text, size_t maxBytes) {
  // Padded Base64 is four characters per three bytes; longer texts cannot fit `maxBytes`.
  if (text.size() % 4 != 0 || text.size() / 4 > (maxBytes + 2) / 3) return std::nullopt;
  if (text.empty()) return std::vector<uint8_t>{};  // the decoder must not be handed a null buffer
  // The decoder takes some bytes outside the alphabet (0x80 and above) for Base64 characters.
  if (!std::all_of(text.begin(), text.end(), isBase64Character)) return std::nullopt;
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (length > maxBytes) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::string encodeBase64(const uint8_t* bytes, size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL the library writes
  return text;
}

}  // namespace ravo
