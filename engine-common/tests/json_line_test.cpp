/*
 * Checks the path of a reply from JSON value to bytes on a descriptor: serialising to one line,
 * emitting it, and writing every byte. Real pipes stand at the receiving end, so the tests see
 * exactly what a reader would get. Reply builders are checked for the id they carry back.
 */
#include "ravo/json_line.h"
#include "ravo/request_reader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace ravo {
namespace {

TEST(SerializeLine, CompactWithSortedKeysAtEveryLevel) {
  Json value = Json::parse(R"({"z":1,"a":{"y":[1,{"d":true,"b":null}],"c":"–"}})");
  EXPECT_EQ(serializeLine(value), std::optional<std::string>(
                                      "{\"a\":{\"c\":\"–\",\"y\":[1,{\"b\":null,\"d\":true}]},\"z\":1}\n"));
}

TEST(SerializeLine, RefusesWhatCannotBeWritten) {
  // The byte 0xFF never occurs in valid UTF-8, so the text cannot be written as JSON and no line
  // results.
  EXPECT_EQ(serializeLine(Json{{"id", std::string("bad \xFF byte")}}), std::nullopt);

}

TEST(Emit, WritesWholeLinesAndNothingOnFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  emitTo(fds[1], Json{{"ok", true}, {"id", -1}});
  emitTo(fds[1], Json{{"id", std::string("\xC0")}});  // invalid UTF-8: nothing at all
  emitTo(fds[1], failureReply("x", "Nope."));
  // The write end must be closed before the loop below, or read would wait for more data instead
  // of returning 0 at the end.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(out, "{\"id\":-1,\"ok\":true}\n{\"error\":\"Nope.\",\"id\":\"x\",\"ok\":false}\n");
}

TEST(WriteAll, DeliversEveryByteThroughAFullPipeAndReportsAGoneReader) {
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignored,
  // it lets write fail with an error that writeAll can report as false.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Four times a pipe's buffer, so the writer must wait for the reader and resume part-way.
  std::string bytes(256 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4096-byte chunks, so a lost,
  // repeated or swapped chunk changes the result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<size_t>(n));
  });
  EXPECT_TRUE(ravo::writeAll(fds[1], bytes));
  ::close(fds[1]);
  // Closing the write end above ends the reader's loop. The join must come before received is
  // compared, since the other thread appends to it until then.
  reader.join();
  EXPECT_EQ(received, bytes);

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_FALSE(ravo::writeAll(fds[1], "nobody reads this"));
  ::close(fds[1]);
}

// A missing id becomes -1, but an explicit null is echoed as null, and an object id comes back
// whole.
TEST(Replies, EchoTheRequestIdOrMinusOne) {
  EXPECT_EQ(replyId(Json::parse(R"({"action":"status"})")), Json(-1));
  EXPECT_EQ(replyId(Json::parse(R"({"id":null})")), Json(nullptr));
  EXPECT_EQ(replyId(Json::parse(R"({"id":{"k":[1]}})")), Json::parse(R"({"k":[1]})"));
  EXPECT_EQ(successReply(3, Json::object()).dump(), R"({"id":3,"ok":true,"result":{}})");
}

}  // namespace
}  // namespace ravo
