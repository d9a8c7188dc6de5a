// Drives the real song-engine program over its standard input and output.
#include "engine_process.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>

namespace {

using Json = nlohmann::json;
using ravo::testing::EngineProcess;
using ravo::testing::TemporaryFolder;

// Compared byte for byte, so the keys stand in the sorted order in which the JSON library dumps an
// object.
constexpr const char* kReadyLine = R"({"id":0,"ok":true,"result":{"hardware_audio_started":false,"ready":true}})";
// The id is -1 even when the refused line carries a readable one, as the NUL byte case below shows
// with its id of 1.
constexpr const char* kInvalidLine = R"({"error":"Invalid song request.","id":-1,"ok":false})";

// Gives each test its own engine process and folder. The ready notice is consumed during set-up,
// so the first line a test reads is the answer to its own first request.
class SongEngine : public ::testing::Test {
protected:
  void SetUp() override {
    engine = std::make_unique<EngineProcess>(SONG_ENGINE_PATH, std::vector<std::string>{folder.path()});
    ASSERT_EQ(engine->readLine(), std::optional<std::string>(kReadyLine));
  }

  // Sends one line and takes the next one as its answer, which holds only while no earlier reply
  // is left unread. A missing reply is recorded as a failure and gives an empty string.
  std::string exchange(const std::string& line) {
    EXPECT_TRUE(engine->writeLine(line));
    auto reply = engine->readLine();
    EXPECT_TRUE(reply.has_value()) << "no reply to " << line.substr(0, 200);
    return reply.value_or("");
  }

  Json request(const std::string& line) { return Json::parse(exchange(line)); }

  // Declared before the engine, so it is destroyed after it.
  TemporaryFolder folder;
  std::unique_ptr<EngineProcess> engine;
};

// The report of an engine that has done nothing yet; tests change the fields they expect to
// differ.
Json fresh_report() {
  return Json::parse(R"({
    "elapsed_frame":0,"hardware_audio_started":false,"message":"Song engine ready. Hardware audio is off.",
    "output_peak_limited_frames":0,"position_frame":-1,"prepared":false,"recording":false,
    "recording_overflow":false,"routing":{},"running":false,"sample_rate":48000,"take":null})");
}

TEST(SongEngineStart, RefusesAnythingButOneArgument) {
  TemporaryFolder folder;
  // One argument too few and one too many.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{folder.path(), "extra"}}) {
    EngineProcess engine(SONG_ENGINE_PATH, args);
    EXPECT_EQ(engine.readLine(), std::nullopt);  // not even the ready notice
    EXPECT_EQ(engine.readAllErrors(), "Supply the private song-session directory.\n");
    auto status = engine.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
  }
}

TEST_F(SongEngine, FreshStatusReportIsExact) {
  Json expected{{"id", 1}, {"ok", true}, {"result", fresh_report()}};
  EXPECT_EQ(exchange(R"({"action":"status","id":1})"), expected.dump());
}

TEST_F(SongEngine, EchoesTheIdAsGiven) {
  // Pairs of a request and the id expected back. A missing id becomes -1, while an explicit null
  // stays null. The object's keys may return in another order because the comparison is between
  // parsed values. An unsupported action still gets its id back.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"action":"status"})", "-1"},
      {R"({"action":"status","id":"abc"})", R"("abc")"},
      {R"({"action":"status","id":null})", "null"},
      {R"({"action":"status","id":2.5})", "2.5"},
      {R"({"action":"status","id":{"b":[1,true],"a":"x"}})", R"({"a":"x","b":[1,true]})"},
      {R"({"action":"nope","id":7})", "7"},
  };
  for (auto [line, id] : cases) EXPECT_EQ(request(line)["id"], Json::parse(id)) << line;
}

TEST_F(SongEngine, RefusesBadLinesWithIdMinusOne) {
  // Covers valid JSON that is not an object, an empty line, broken or trailing text, and a byte
  // that cannot occur in UTF-8.
  for (const char* line : {"[1,2]", "42", "", "\"status\"", "null", "{\"action\":", "{'action':'status'}",
                           "{\"action\":\"status\"} trailing", "{\"id\":\"\xFF\"}"}) {
    EXPECT_EQ(exchange(line), kInvalidLine) << line;
  }
  // A NUL byte ends the text for the JSON reader; whatever follows it must still count.
  EXPECT_EQ(exchange(std::string(R"({"id":1,"action":"status"})") + '\0' + "garbage"), kInvalidLine);
  EXPECT_EQ(request(R"({"action":"status","id":5})")["ok"], true);  // the host is unharmed
}

// A status request padded with spaces to exactly `bytes` bytes.
std::string statusLineOf(size_t bytes) {
  // This opening is 25 bytes and the closing brace one more, so 99,999 bytes take 99,973 spaces.
  // Sizes below 26 would make the unsigned subtraction wrap.
  std::string line = R"({"action":"status","id":9)";
  line += std::string(bytes - line.size() - 1, ' ');
  line += "}";
  return line;
}

// The longest accepted line has 99,999 bytes; 100,000 is the first size refused. With a carriage
// return added, the accepted line is 100,000 bytes on the wire and still passes.
TEST_F(SongEngine, LineLengthLimitIsOneHundredThousandBytes) {
  EXPECT_EQ(request(statusLineOf(99'999))["id"], 9);
  EXPECT_EQ(exchange(statusLineOf(100'000)), kInvalidLine);
  EXPECT_EQ(request(statusLineOf(99'999) + "\r")["id"], 9);  // the line ending does not count
  EXPECT_EQ(exchange(statusLineOf(5'000'000)), kInvalidLine);
}

TEST_F(SongEngine, UnknownActionsAreUnsupported) {
  // The action is missing, not a string, in the wrong case, empty, or followed by a space. These
  // lines are well-formed objects, so unlike the invalid ones they get their own id back.
  for (const char* line : {R"({"id":1})", R"({"id":1,"action":5})", R"({"id":1,"action":"Status"})",
                           R"({"id":1,"action":""})", R"({"id":1,"action":"status "})"}) {
    EXPECT_EQ(exchange(line), R"({"error":"Unsupported song operation.","id":1,"ok":false})") << line;
  }
}

TEST_F(SongEngine, MonitorAndToneNeedAPreparedSong) {
  // The levels 0.5 and 0 lie within the range the message names, yet they too are refused while no
  // song is prepared.
  for (const char* level : {"0.5", "0", "0.51", "-0.01", "\"0.3\"", "true", "null"}) {
    EXPECT_EQ(exchange(std::string(R"({"id":1,"action":"monitor","level":)") + level + "}"),
              R"({"error":"Monitor level must be 0–50%.","id":1,"ok":false})")
        << level;
  }
  EXPECT_EQ(exchange(R"({"id":1,"action":"monitor"})"), R"({"error":"Monitor level must be 0–50%.","id":1,"ok":false})");
  for (const char* slot : {"0", "1.5", "-1", "\"0\""}) {
    EXPECT_EQ(exchange(std::string(R"({"id":2,"action":"tone","slot":)") + slot + "}"),
              R"({"error":"Choose a prepared tone during playback.","id":2,"ok":false})")
        << slot;
  }
}

TEST_F(SongEngine, StopWithoutPlaybackSucceeds) {
  Json reply = request(R"({"action":"stop","id":3})");
  Json expected = fresh_report();
  expected["message"] = "Playback stopped. Hardware audio is off.";
  Json whole{{"id", 3}, {"ok", true}, {"result", expected}};
  EXPECT_EQ(reply, whole);
  // The stop message must persist in later status reports, not just appear in the reply to the
  // stop.
  EXPECT_EQ(request(R"({"action":"status"})")["result"], expected);
}

TEST_F(SongEngine, ShutdownRepliesAndEndsWithStatusZero) {
  EXPECT_EQ(exchange(R"({"action":"shutdown","id":"bye"})"), R"({"id":"bye","ok":true,"result":{"closed":true}})");
  EXPECT_EQ(engine->waitExit(), 0);
}

TEST_F(SongEngine, EndOfInputEndsWithStatusZeroAndNoReply) {
  engine->closeInput();
  // Waiting for the exit first means that anything the engine wrote is already there to be read,
  // so a short wait is enough to show there is no reply.
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_EQ(engine->readLine(std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(SongEngine, RefusesRequestsNestedTooDeepToEchoSafely) {
  // The depth counts the request object itself, so the id gets depth - 1 arrays: 512 means 511
  // arrays inside the object, the deepest request accepted.
  auto withIdNested = [](size_t depth) {
    // Brackets inside a string do not count as nesting.
    return R"({"action":"status","note":"[[[[[[","id":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(request(withIdNested(512))["ok"], true);
  EXPECT_EQ(exchange(withIdNested(513)), kInvalidLine);
  EXPECT_EQ(exchange(withIdNested(40'000)), kInvalidLine);
}

TEST_F(SongEngine, LinesOfBothWritingThreadsNeverInterleave) {
  // Bad lines are answered by the reader thread, good ones by the main thread, at the same time.
  constexpr int kRounds = 3000;
  std::string burst;
  for (int i = 0; i < kRounds; ++i) {
    burst += "[\"bad\"]\n";
    burst += R"({"action":"status","id":)" + std::to_string(i) + "}\n";
  }
  // Writing happens on its own thread because the replies must be drained meanwhile; otherwise
  // both pipes could fill, with the engine and the test each waiting for the other.
  std::thread writer([&] { engine->write(burst); });
  int invalid = 0;
  std::set<int> answered;
  for (int i = 0; i < 2 * kRounds; ++i) {
    auto line = engine->readLine();
    ASSERT_TRUE(line.has_value()) << "after " << i << " lines";
    // Parsing without exceptions turns a spliced line into a discarded value, which the object
    // check then reports along with its text.
    Json reply = Json::parse(*line, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << *line;
    if (*line == kInvalidLine) {
      ++invalid;
    } else {
      ASSERT_EQ(reply["ok"], true) << *line;
      ASSERT_EQ(reply["result"], fresh_report());
      answered.insert(reply["id"].get<int>());
    }
  }
  writer.join();
  EXPECT_EQ(invalid, kRounds);
  // The set drops duplicates, so 3,000 distinct ids among the 3,000 valid replies mean that each
  // request was answered exactly once. The order of the replies is not checked.
  EXPECT_EQ(answered.size(), static_cast<size_t>(kRounds));
}

}  // namespace
