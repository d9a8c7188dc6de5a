/*
 * Writes JSON values as single lines to a descriptor, one whole line at a time even when several
 * threads reply.
 */
#include "ravo/json_line.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace ravo {

namespace {
std::mutex& writeMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

// Strict handling makes dump throw on a string that is not valid UTF-8, which becomes an empty
// result here.
std::optional<std::string> serializeLine(const Json& value) {
  try {
    std::string line = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    line.push_back('\n');
    return line;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

void emitTo(int fd, const Json& value) {
  auto line = serializeLine(value);
  if (!line) return;
  // Held across the whole write, because a long line may take several write calls and another
  // thread's line could land between them.
  std::lock_guard lock(writeMutex());
  writeAll(fd, *line);
}

void emit(const Json& value) { emitTo(STDOUT_FILENO, value); }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace ravo
