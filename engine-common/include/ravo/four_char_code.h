#pragma once
#include <cstdint>
#include <string_view>

namespace ravo {

// Folds the bytes of `text` into a 32-bit value, first byte most significant: "aumf" gives
// 0x61756D66, longer texts keep their last four bytes, the empty text gives 0.
constexpr uint32_t code(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

}  // namespace ravo
