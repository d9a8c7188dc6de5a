/*
 * Checks that a text is parsed as one complete JSON value or refused with a reason. The table
 * pairs each text with the expected problem and covers stray bytes, trailing text and nesting on
 * both sides of the limit. A refused text must leave a null value, so no partial result can be
 * used.
 */
#include "ravo/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ravo {
namespace {

using Problem = ParsedJson::Problem;

// Balanced arrays, for example "[[]]" for a depth of 2, so nesting is the sole reason such a text
// can be refused.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJsonText, ReadsTheWholeTextOrNothing) {
  const struct {
    const char* name;
    // Held as a std::string because several cases contain a NUL byte, at which a plain C string
    // would end and hide what follows.
    std::string text;
    Problem problem;
  } cases[] = {
      {"object", R"({"id":1,"action":"status"})", Problem::none},
      {"scalar", "42", Problem::none},
      {"a NUL byte after a valid object", std::string(R"({"id":1,"action":"status"})") + '\0' + "garbage", Problem::notJson},
      {"a NUL byte after a valid object and nothing more", std::string("{}") + '\0', Problem::notJson},
      {"a NUL byte inside a string", std::string("\"a") + '\0' + "b\"", Problem::notJson},
      {"trailing text", R"({"id":1} {"id":2})", Problem::notJson},
      {"empty", "", Problem::notJson},
      {"deepest accepted", nested(kMaxJsonNesting), Problem::none},
      {"one level too deep", nested(kMaxJsonNesting + 1), Problem::tooDeep},
      {"too deep inside an object, unbalanced", R"({"a":)" + std::string(150'000, '{'), Problem::tooDeep},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\\\"\"]", Problem::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedJson parsed = parseJsonText(c.text);
    EXPECT_EQ(parsed.problem, c.problem);
    EXPECT_EQ(parsed.ok(), c.problem == Problem::none);
    if (!parsed.ok()) {
      EXPECT_TRUE(parsed.value.is_null());
    }
  }
  EXPECT_EQ(parseJsonText(R"({"id":1,"action":"status"})").value, (Json{{"id", 1}, {"action", "status"}}));
}

}  // namespace
}  // namespace ravo
