#include "ravo/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ravo {

LineReader::LineReader(int fd, size_t maxLineBytes) : fd_(fd), maxLineBytes_(maxLineBytes), buffer_(64 * 1024) {}

bool LineReader::fill() {
  if (eof_) return false;
  start_ = end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      end_ = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    eof_ = true;  // end of input, or an input error that ends it just the same
    return false;
  }
}

LineReader::Result LineReader::next(std::string& line) {
  line.clear();
  // Keep one byte beyond the limit for a possible '\r' and one more to know the limit was passed.
  const size_t keep = maxLineBytes_ + 2;
  bool overflow = false;
  bool sawAny = false;
  for (;;) {
    if (start_ == end_ && !fill()) {
      if (!sawAny) return Result::end;
      break;  // a last line without a line feed
    }
    sawAny = true;
    const char* begin = buffer_.data() + start_;
    size_t available = end_ - start_;
    const void* found = std::memchr(begin, '\n', available);
    size_t take = found ? static_cast<size_t>(static_cast<const char*>(found) - begin) : available;
    if (!overflow) {
      size_t room = keep - line.size();
      if (take > room) {
        line.append(begin, room);
        overflow = true;
      } else {
        line.append(begin, take);
      }
    }
    start_ += take;
    if (found) {
      ++start_;  // consume the line feed
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (overflow || line.size() > maxLineBytes_) {
    line.clear();
    return Result::tooLong;
  }
  return Result::line;
}

}  // namespace ravo
