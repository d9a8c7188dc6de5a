#pragma once
// The shared body of the engines' request-line fuzz targets. Bytes a controlling process might
// write are split into lines by the real LineReader, and each line goes through what the reader
// thread and the request handler check before any action runs: the JSON text, the object rule,
// the engine's reply-id rule and the number rules. Every broken promise aborts, so the fuzzer
// reports it.
#include "ravo/line_reader.h"
#include "ravo/numbers.h"
#include "ravo/request_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace ravo::fuzzing {

namespace detail {
// An in-memory file holding `data`, rewound, for a reader that takes a file descriptor.
inline int memoryFileWith(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("request-lines", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// Fields the engines read with `number` and `integerValue`.
inline constexpr const char* kNumberFields[] = {"id",    "level",     "slot",      "frame", "start_frame", "end_frame",
                                                "value", "address", "rate", "count_in_beats", "input_channel"};

inline void checkValueRules(const Json& request) {
  for (const char* key : kNumberFields) {
    const auto real = number(request, key);
    const auto whole = integerValue(request, key);
    if (real && !std::isfinite(*real)) std::abort();
    if (whole && !real) std::abort();  // an integer is always a number too
    // Below 2^53 every integer is exact as a double, so the two readings must agree.
    if (whole && std::fabs(*real) < 9e15 && static_cast<double>(*whole) != *real) std::abort();
  }
}
}  // namespace detail

// `maxLineBytes`: the engine's limit; `replyIdOf`: the engine's rule for a reply's "id".
template <typename ReplyIdRule>
void fuzzRequestLines(const uint8_t* data, size_t size, size_t maxLineBytes, ReplyIdRule replyIdOf) {
  // Inputs are far shorter than the engines' limits, so the input's first byte also picks a
  // small limit under which the over-long path is taken as often as the normal one.
  const size_t smallLimit = size > 0 ? 1 + data[0] % 64 : 1;
  const size_t expectedLines = static_cast<size_t>(std::count(data, data + size, '\n')) +
                               (size > 0 && data[size - 1] != '\n' ? 1 : 0);
  for (const size_t limit : {maxLineBytes, smallLimit}) {
    LineReader reader(detail::memoryFileWith(data, size), limit);
    std::string line;
    size_t lines = 0;
    for (LineReader::Result result; (result = reader.next(line)) != LineReader::Result::end; ++lines) {
      if (result == LineReader::Result::tooLong) {
        if (!line.empty()) std::abort();  // an over-long line is never handed on
        continue;
      }
      if (line.size() > limit) std::abort();
      const auto request = requestFromLine(line);
      if (!request) continue;
      if (!request->is_object()) std::abort();
      (void)requestAction(*request);
      detail::checkValueRules(*request);
      // Whatever reply the engine writes for this request must be writable.
      if (!serializeLine(failureReply(replyIdOf(*request), "Refused."))) std::abort();
    }
    if (lines != expectedLines) std::abort();  // one line per line feed, and a last one without
  }
}

}  // namespace ravo::fuzzing
