/*
 * Checks the strict reading of numbers from JSON values and the packing of short texts into 32-bit
 * codes. The number readers return an optional, and in the tables an empty pair of braces stands
 * for no value. Most rows sit at a boundary: a wrong type that could convert silently, a fraction,
 * or a value just outside the range.
 */
#include "ravo/four_char_code.h"
#include "ravo/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace ravo {
namespace {

struct NumberCase {
  const char* json;
  std::optional<double> expected;
};

TEST(Number, ReadsOnlyFiniteJsonNumbers) {
  const NumberCase cases[] = {
      {"0", 0.0},         {"-0.25", -0.25},   {"12", 12.0},         {"1e300", 1e300},
      {"18446744073709551615", 18446744073709551615.0},
      {"true", {}},       {"false", {}},      {"null", {}},         {"\"0.5\"", {}},
      {"[1]", {}},        {"{}", {}},         {"1e400", {}},  // overflows to infinity
  };
  for (const auto& c : cases) {
    // With exceptions turned off, a text the parser rejects, such as 1e400, gives a discarded
    // value instead of throwing, and the reader must answer nothing for it.
    Json value = Json::parse(c.json, nullptr, false);
    EXPECT_EQ(number(&value), c.expected) << c.json;
  }
  EXPECT_EQ(number(nullptr), std::nullopt);
  // JSON text has no spelling for NaN or infinity, so these values are built directly.
  const Json nan = std::numeric_limits<double>::quiet_NaN();
  const Json negativeInfinity = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(number(&nan), std::nullopt);
  EXPECT_EQ(number(&negativeInfinity), std::nullopt);
}

TEST(Number, ReadsMembersAndToleratesNonObjects) {
  Json object = Json::parse(R"({"level":0.5,"flag":true})");
  EXPECT_EQ(number(object, "level"), 0.5);
  EXPECT_EQ(number(object, "flag"), std::nullopt);
  EXPECT_EQ(number(object, "missing"), std::nullopt);
  // Looking up a member in an array must give nothing rather than throw.
  EXPECT_EQ(number(Json::array({1}), "level"), std::nullopt);
}

struct IntegerCase {
  const char* json;
  std::optional<int64_t> expected;
};

TEST(IntegerValue, AcceptsWholeNumbersOnly) {
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so integers must
  // not pass through double. The last accepted value is 2^63 - 1; 2^63 still parses as an unsigned
  // number and must be refused, not wrapped to a negative one.
  const IntegerCase cases[] = {
      {"12", 12},
      {"12.0", 12},
      {"-3.0", -3},
      {"0.0", 0},
      {"-0.0", 0},
      {"12.5", {}},   // a half is not whole, whichever way it would round
      {"-12.5", {}},
      {"0.999999", {}},
      {"2e3", 2000},
      {"9007199254740993", 9007199254740993},  // exact beyond 2^53
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},  // one past the largest
      {"1e19", {}},
      {"-1e19", {}},
      {"true", {}},
      {"\"7\"", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json, nullptr, false);
    EXPECT_EQ(integerValue(&value), c.expected) << c.json;
  }
  EXPECT_EQ(integerValue(nullptr), std::nullopt);
}

TEST(FourCharCode, FoldsBytesMostSignificantFirst) {
  struct Case {
    std::string_view text;
    uint32_t expected;
  };
  // Each byte shifts the earlier ones up by eight bits: "ab" gives 0x61 * 256 + 0x62 = 0x6162. A
  // fifth byte pushes the first out of the 32 bits, so "xaumf" equals "aumf".
  const Case cases[] = {
      {"aumf", 0x61756D66u}, {"NKDX", 0x4E4B4458u}, {"NDSP", 0x4E445350u}, {"aufx", 0x61756678u},
      {"RvFd", 0x52764664u}, {"Ravo", 0x5261766Fu}, {"", 0u},          {"ab", 0x6162u},
      {"xaumf", 0x61756D66u},  // longer texts keep their last four bytes
      {"\xC3\xA9", 0xC3A9u},   // UTF-8 bytes, not characters
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.text), c.expected) << c.text;
  static_assert(code("aumf") == 0x61756D66u, "usable at compile time");
}

}  // namespace
}  // namespace ravo
