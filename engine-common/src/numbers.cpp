#include "ravo/numbers.h"

#include <cmath>

namespace ravo {

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;  // booleans are not numbers
  double x = value->get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<double> number(const Json& object, const char* key) { return number(member(object, key)); }

std::optional<int64_t> integerValue(const Json* value) {
  // Integers the parser kept exact stay exact, even beyond 2^53.
  if (value != nullptr && value->is_number_unsigned()) {
    uint64_t u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value != nullptr && value->is_number_integer()) return value->get<int64_t>();
  auto x = number(value);
  if (!x || std::round(*x) != *x) return std::nullopt;
  // -2^63 is exact in a double; 2^63 is one past the largest int64_t.
  if (*x < -9223372036854775808.0 || *x >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(*x);
}

std::optional<int64_t> integerValue(const Json& object, const char* key) {
  return integerValue(member(object, key));
}

}  // namespace ravo
