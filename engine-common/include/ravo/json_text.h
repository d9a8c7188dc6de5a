#pragma once
// The one way the engines read JSON, from a request line or from a file. Parsing itself is safe
// at any depth, but copying, comparing and writing a value recurse once per nesting level, so a
// deeply nested text is refused before it is parsed; and the whole text is parsed, so nothing
// after a NUL byte can hide behind a valid beginning.
#include "ravo/json_line.h"

#include <cstddef>
#include <string_view>

namespace ravo {

// Containers nested deeper than this are refused; no request or song plan needs a tenth of it.
inline constexpr size_t kMaxJsonNesting = 512;

struct ParsedJson {
  enum class Problem { none, notJson, tooDeep };
  Problem problem = Problem::none;
  Json value;  // null unless `problem` is none

  bool ok() const { return problem == Problem::none; }
};

// Parses all of `text` as one JSON value. A NUL byte anywhere is not JSON (the text may still be
// a valid document up to it, which is why it is refused rather than read up to there).
ParsedJson parseJsonText(std::string_view text);

}  // namespace ravo
