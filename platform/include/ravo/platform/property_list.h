#pragma once
// Property-list values: what an audio unit's full state is made of. Files hold them in the
// binary property-list form; the tone snapshot codec converts.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ravo::platform::plist {

struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<uint8_t>;

// A point in time: `seconds` + `microseconds` / 1,000,000 after 2001-01-01 00:00:00 UTC, with
// `microseconds` from 0 to 999,999 (half a second before that moment is {-1, 500000}).
struct Date {
  int32_t seconds = 0;
  int32_t microseconds = 0;
  bool operator==(const Date&) const = default;
};

// A keyed archive's reference to one of its objects.
struct Uid {
  uint64_t value = 0;
  bool operator==(const Uid&) const = default;
};

struct Value {
  // Integers keep their sign; reals are 64-bit (a 32-bit value widens exactly).
  std::variant<bool, int64_t, double, std::string, Data, Array, Dictionary, Date, Uid> content;

  Value() : content(false) {}
  template <typename T>
  Value(T v) : content(std::move(v)) {}
  Value(int v) : content(static_cast<int64_t>(v)) {}
  Value(float v) : content(static_cast<double>(v)) {}
  Value(const char* v) : content(std::string(v)) {}

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&content);
  }
  bool operator==(const Value&) const = default;
};

}  // namespace ravo::platform::plist
