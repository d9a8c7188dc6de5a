#include "ravo/json_text.h"

namespace ravo {

namespace {
// Counts brackets outside strings; a string's escaped quote does not end it.
bool nestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;  // skip the escaped character
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}
}  // namespace

ParsedJson parseJsonText(std::string_view text) {
  // The JSON reader takes a NUL byte as the end of its input.
  if (text.find('\0') != std::string_view::npos) return {ParsedJson::Problem::notJson, Json()};
  if (nestsTooDeep(text)) return {ParsedJson::Problem::tooDeep, Json()};
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return {ParsedJson::Problem::notJson, Json()};
  return {ParsedJson::Problem::none, std::move(value)};
}

}  // namespace ravo
