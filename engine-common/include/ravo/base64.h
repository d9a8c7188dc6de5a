#pragma once
// Base64 as the engines and the service exchange audio: the standard alphabet with "=" padding,
// decoded strictly so that every accepted text has exactly one meaning.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo {

// Standard-alphabet Base64 with "=" padding; any other character (a line break included), bad
// padding or stray bits give nothing. Texts that would decode to more than `maxBytes` give
// nothing without being decoded.
std::optional<std::vector<uint8_t>> decodeStrictBase64(std::string_view text, size_t maxBytes);

// The padded standard-alphabet text of `bytes`.
std::string encodeBase64(const uint8_t* bytes, size_t size);

}  // namespace ravo
