#pragma once
// The JSON-line convention every engine speaks: one compact JSON object per line, keys sorted at
// every level (nlohmann::json keeps objects in a std::map), UTF-8, ended by one line feed.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ravo {

using Json = nlohmann::json;

// The line for `value`, line feed included, or nothing when it cannot be serialised (a string
// holding invalid UTF-8, for example). Non-finite reals never reach here: callers map them first.
std::optional<std::string> serializeLine(const Json& value);

// Writes the line for `value` to standard output in one piece, so lines from different threads
// never interleave. Writes nothing at all when serialisation fails; never raises.
void emit(const Json& value);

// The same, to any file descriptor (tests and the one-shot tools use it).
void emitTo(int fd, const Json& value);

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes; false when the reader
// has gone away (or the descriptor fails otherwise), with part of the bytes perhaps written.
bool writeAll(int fd, std::string_view bytes);

}  // namespace ravo
