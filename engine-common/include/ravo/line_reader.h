#pragma once
// Reads request lines from a file descriptor. A line longer than the limit is reported as such
// and skipped without ever being held in memory whole, so an endless line cannot exhaust memory.
#include <cstddef>
#include <string>
#include <vector>

namespace ravo {

class LineReader {
public:
  enum class Result { line, tooLong, end };

  // `maxLineBytes`: the longest line accepted, counted without its line ending.
  LineReader(int fd, size_t maxLineBytes);

  // The next line with its ending ("\n" or "\r\n") removed. A last line without a line feed
  // still counts as a line.
  Result next(std::string& line);

private:
  bool fill();

  int fd_;
  size_t maxLineBytes_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace ravo
