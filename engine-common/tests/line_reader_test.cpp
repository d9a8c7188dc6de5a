/*
 * Checks how a byte stream from a descriptor is cut into lines under a length limit. A helper
 * thread writes the input into a pipe while the reader collects pairs of result and text until the
 * end. The tests then compare the sequence, including what follows a line that was refused.
 */
#include "ravo/line_reader.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ravo {
namespace {

using Result = LineReader::Result;

// Feeds `input` through a pipe from another thread (the pipe may be smaller than the input) and
// collects what the reader makes of it.
std::vector<std::pair<Result, std::string>> readAll(const std::string& input, size_t limit) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing the write end is what lets the reader see the end of input; without it the loop
    // below would wait forever.
    close(fds[1]);
  });
  LineReader reader(fds[0], limit);
  std::vector<std::pair<Result, std::string>> out;
  std::string line;
  for (Result r; (r = reader.next(line)) != Result::end;) out.emplace_back(r, line);
  writer.join();
  close(fds[0]);
  return out;
}

TEST(LineReader, SplitsLinesAndStripsEndings) {
  // An empty line counts as a line, a "\r" before the line feed is dropped, and "last" is
  // delivered although no line feed follows it.
  auto lines = readAll("a\r\n\nbc\nlast", 10);
  std::vector<std::pair<Result, std::string>> expected{
      {Result::line, "a"}, {Result::line, ""}, {Result::line, "bc"}, {Result::line, "last"}};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(readAll("", 10).empty());
}

TEST(LineReader, RefusesLinesBeyondTheLimitAndCarriesOn) {
  // The limit itself passes and one character more is refused: 99,999 against 100,000. The
  // 3,000,000-character lines check that the rest of a refused line is skipped, so that "ok" after
  // one arrives intact and each refused line gives a single result.
  const size_t limit = 99'999;
  std::string atLimit(limit, 'x');
  std::string overLimit(limit + 1, 'y');
  std::string huge(3'000'000, 'z');
  auto lines = readAll(atLimit + "\n" + overLimit + "\n" + atLimit + "\r\n" + overLimit + "\r\n" + huge +
                           "\nok\n" + huge,
                       limit);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], std::make_pair(Result::line, atLimit));
  EXPECT_EQ(lines[1].first, Result::tooLong);
  EXPECT_EQ(lines[2], std::make_pair(Result::line, atLimit));  // the "\r" does not count
  EXPECT_EQ(lines[3].first, Result::tooLong);
  EXPECT_EQ(lines[4].first, Result::tooLong);
  EXPECT_EQ(lines[5], std::make_pair(Result::line, std::string("ok")));
  EXPECT_EQ(lines[6].first, Result::tooLong);  // even without a final line feed
}

}  // namespace
}  // namespace ravo
