#pragma once
// Well-formed UTF-8: what JSON writers and property lists take as text. Overlong forms,
// surrogates and code points past U+10FFFF are not well formed.
#include <cstddef>
#include <string_view>

namespace ravo {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when none starts
// there (or `text` is empty).
size_t utf8SequenceLength(std::string_view text);

// Whether all of `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace ravo
