#pragma once
// How the engines read numbers out of requests.
#include "ravo/json_line.h"

#include <cstdint>
#include <optional>

namespace ravo {

// A JSON number as a finite 64-bit float. Absent values (null pointer), non-numbers, booleans and
// non-finite values give nothing.
std::optional<double> number(const Json* value);
std::optional<double> number(const Json& object, const char* key);

// The integer rule of every frame, channel and count field: a number that equals itself rounded
// to the nearest integer, halves away from zero (12.0 qualifies, 12.5 does not). Values outside
// the signed 64-bit range give nothing.
std::optional<int64_t> integerValue(const Json* value);
std::optional<int64_t> integerValue(const Json& object, const char* key);

// The member `key` of `object`, or null when `object` is not an object or lacks it.
const Json* member(const Json& object, const char* key);

}  // namespace ravo
