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

void writeAll(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader has gone away; there is nobody left to tell
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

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
  std::lock_guard lock(writeMutex());
  writeAll(fd, *line);
}

void emit(const Json& value) { emitTo(STDOUT_FILENO, value); }

}  // namespace ravo
