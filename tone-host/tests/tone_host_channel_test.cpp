// The tone host's process and request channel, driven over its standard input and output.
#include "tone_host_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace ravo::testing {
namespace {

namespace fs = std::filesystem;

// Compared as raw text with the reply line, so key order and spacing count as well as the content.
// The id is -1 even where the refused line contained a readable id.
constexpr const char* kInvalidLine = R"({"error":"Invalid request.","id":-1,"ok":false})";
constexpr const char* kMissingParameter = "Required plug-in parameter is unavailable: ";
constexpr size_t kLongestLine = 2'100'000;

// Only the nine permission bits are kept; the file type is masked away. If stat fails, the zeroed
// struct makes this return 0, so a comparison with 0700 fails too, after the message that names
// the path.
mode_t permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// A status request padded to exactly `bytes` bytes.
std::string paddedStatus(size_t bytes, int id) {
  // `bytes` must be at least the length of head and tail together, or the unsigned subtraction
  // wraps and the string constructor throws. With id 3 the head is 33 bytes and the tail 2, so a
  // line of 2,100,000 bytes carries 2,099,965 padding characters.
  std::string head = R"({"action":"status","id":)" + std::to_string(id) + R"(,"pad":")";
  std::string tail = R"("})";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// Tried with no argument and with two. A wrong command line gives text on standard error, nothing
// on standard output and a nonzero exit status, unlike a failed start, which writes a notice and
// exits with 0.
TEST(ToneHostStart, RefusesAnythingButOneArgument) {
  TemporaryFolder folder;
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{folder.path(), "extra"}}) {
    EngineProcess host(TONE_HOST_PATH, args);
    EXPECT_EQ(host.readLine(), std::nullopt);
    EXPECT_EQ(host.readAllErrors(), "Supply a private session directory.\n");
    auto status = host.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
  }
}

// The notice has the shape of a successful reply with id 0, and its result is the report.
TEST(ToneHostStart, ReadyNoticeIsTheFullStatusReport) {
  ToneHostSession host;
  const Json& notice = host.notice();
  EXPECT_EQ(notice.size(), 3u);
  EXPECT_EQ(notice["id"], 0);
  EXPECT_EQ(notice["ok"], true);
  const Json& report = notice["result"];
  std::set<std::string> keys;
  for (auto& [key, value] : report.items()) keys.insert(key);
  // Comparing whole sets catches an extra key as well as a missing one, so a change to the
  // report's top-level keys has to be made here too.
  EXPECT_EQ(keys, (std::set<std::string>{"amp_type", "component", "component_version", "controls", "exposed_controls",
                                         "hardware_audio_started", "mode", "parameter_count", "readback",
                                         "restore_reconciled_parameters"}));
  EXPECT_EQ(report["component"], "Kelvo Drissel X");
  EXPECT_EQ(report["component_version"], 65792);
  EXPECT_EQ(report["mode"], "offline");
  EXPECT_EQ(report["hardware_audio_started"], false);
  EXPECT_EQ(report["readback"], true);
  EXPECT_EQ(report["restore_reconciled_parameters"], 0);
  // Both sides come from the same report, so this checks that the summary field agrees with the
  // control record, whatever the amp is at start.
  EXPECT_EQ(report["amp_type"], valueOf(report, "Amp Type"));
  EXPECT_EQ(report["parameter_count"], report["exposed_controls"].size());

  // Short role names against the display names of the parameters they stand for. The size check
  // together with the loop rules out additional roles.
  const std::map<std::string, std::string> roles{{"gain", "Headroom Hero Gain"},
                                                 {"bass", "Headroom Hero Bass"},
                                                 {"treble", "Headroom Hero Treble"},
                                                 {"reverb", "Spring Reverb Mix"},
                                                 {"delay", "Millipede Delay Blend"}};
  EXPECT_EQ(report["controls"].size(), roles.size());
  for (const auto& [role, name] : roles) EXPECT_EQ(report["controls"][role], valueOf(report, name)) << role;
}

TEST(ToneHostStart, ControlRecordsDescribeEveryParameter) {
  ToneHostSession host;
  const Json& report = host.notice()["result"];
  std::set<std::string> addresses;
  for (const Json& record : report["exposed_controls"]) {
    EXPECT_EQ(record.size(), 7u) << record;
    const std::string address = record["address"];
    // The set's insert reports false for an address seen before, so two records sharing one
    // address fail here.
    EXPECT_TRUE(addresses.insert(address).second) << address;
    // A text such as "007" would come back as "7" and fail. This exact form matters because
    // requests must repeat the address text as reported.
    EXPECT_EQ(std::to_string(std::stoull(address)), address);  // plain decimal, no padding
    EXPECT_LE(record["minimum"].get<double>(), record["value"].get<double>()) << record;
    EXPECT_LE(record["value"].get<double>(), record["maximum"].get<double>()) << record;
    EXPECT_TRUE(record["unit"].is_number_unsigned()) << record;
  }
  // Parameters outside the roles and scene names are listed too, with their own addresses.
  EXPECT_EQ(control(report, "Output Gain")["address"], "9223372036854775824");
  EXPECT_EQ(control(report, "Gate Active")["writable"], true);
  EXPECT_EQ(control(report, "Preset Next")["writable"], false);      // writable, but a preset stepper
  EXPECT_EQ(control(report, "Preset Previous")["writable"], false);
  EXPECT_EQ(control(report, "Preset Number")["writable"], false);    // read-only
  EXPECT_EQ(control(report, "Velvet Clean Volume")["writable"], true);
}

// One way for a start to fail. `foldersCreated` records how far the start got: a missing component
// or a wrong version is reported before the session folders exist, a missing parameter after they
// were made.
struct FailedStart {
  std::string component;  // test build suffix; empty: no component at all
  std::string error;
  bool foldersCreated;
};

// A failed start is told by the notice alone: the exit status is 0, as after a normal shutdown, so
// a client has to look at "ok".
TEST(ToneHostStart, FailureNoticeIsTheOnlyLine) {
  const FailedStart cases[] = {
      {"", "The audio component could not be found.", false},
      {"version-65793",
       "This adapter is validated for Kelvo Drissel X 1.1.0. A different version needs compatibility testing.", false},
      {"without-spring-reverb-mix", std::string(kMissingParameter) + "Spring Reverb Mix", true},
      {"without-amp-type", std::string(kMissingParameter) + "Amp Type", true},
  };
  for (const FailedStart& c : cases) {
    SCOPED_TRACE(c.component);
    ProgramLayout layout(c.component.empty() ? "" : testComponent(c.component));
    ToneHostSession host(layout.program());
    EXPECT_EQ(host.notice(), (Json{{"error", c.error}, {"id", 0}, {"ok", false}}));
    EXPECT_EQ(host.process().readLine(), std::nullopt);  // no further line, no request read
    EXPECT_EQ(host.process().waitExit(), std::optional<int>(0));
    // The session path lies in a fresh temporary folder and the test never creates it, so its
    // existence shows that the program did.
    EXPECT_EQ(fs::exists(host.session()), c.foldersCreated);
  }
}

// Only the start of the message is compared, since the test leaves open which parameter is named
// as missing. A result of 0 from rfind with position 0 means the text begins with that prefix.
TEST(ToneHostStart, PlugInWithoutParameterTreeIsRefused) {
  ProgramLayout layout(testComponent("without-parameter-tree"));
  ToneHostSession host(layout.program());
  EXPECT_EQ(host.notice()["ok"], false);
  EXPECT_EQ(host.notice()["error"].get<std::string>().rfind(kMissingParameter, 0), 0u) << host.notice();
  EXPECT_EQ(host.process().waitExit(), std::optional<int>(0));
}

TEST(ToneHostStart, SecondStartKeepsTheSessionFolders) {
  TemporaryFolder folder;
  // The parent "deeper" does not exist yet, so the program has to create the intermediate folder
  // as well.
  const std::string session = folder.path() + "/deeper/session";
  std::string audioId;
  {
    // The inner scope destroys the first session before the second one starts on the same folder.
    // The audio id is copied out because it is needed after that.
    ToneHostSession host(TONE_HOST_PATH, session);
    host.result({{"action", "save"}, {"key", "kept"}});
    audioId = host.result({{"action", "render"}, {"synthetic", true}})["audio_id"];
    host.result({{"action", "shutdown"}});
  }
  // The empty suffix checks the session folder itself; the other two are its subfolders.
  for (const char* sub : {"", "/states", "/audio"}) EXPECT_EQ(permissions(session + sub), 0700u) << sub;
  ToneHostSession again(TONE_HOST_PATH, session);
  EXPECT_EQ(again.notice()["ok"], true);
  EXPECT_TRUE(fs::exists(session + "/states/kept.plist"));
  EXPECT_TRUE(fs::exists(session + "/audio/" + audioId + ".wav"));
  // The new process has only the saved file to work from, so this shows that a state outlives the
  // process that wrote it.
  EXPECT_EQ(again.result({{"action", "restore"}, {"key", "kept"}})["restore_reconciled_parameters"], 0);
}

class ToneHostChannel : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture object for each test, so each starts its own program and one
  // test may end it without disturbing the next.
  ToneHostSession host;
};

// A number with a whole value becomes an integer id, so 7.0 gives 7 and 1e3 gives 1000. Fractions,
// strings, null, booleans, arrays and a missing id give -1. An unknown action still gets its own
// id back.
TEST_F(ToneHostChannel, ReplyIdsAreIntegers) {
  const std::pair<const char*, Json> cases[] = {
      {R"({"action":"status","id":7})", 7},
      {R"({"action":"status","id":7.0})", 7},
      {R"({"action":"status","id":-3})", -3},
      {R"({"action":"status","id":1e3})", 1000},
      {R"({"action":"status","id":7.5})", -1},
      {R"({"action":"status","id":"abc"})", -1},
      {R"({"action":"status","id":"7"})", -1},
      {R"({"action":"status","id":null})", -1},
      {R"({"action":"status","id":true})", -1},
      {R"({"action":"status","id":[7]})", -1},
      {R"({"action":"status"})", -1},
      {R"({"action":"nothing","id":9})", 9},
  };
  for (const auto& [line, id] : cases) {
    Json reply = Json::parse(host.exchange(line));
    EXPECT_EQ(reply["id"], id) << line;
    // The JSON library treats 7 and 7.0 as equal, so the comparison above would accept a
    // floating-point id. The type needs this separate check.
    EXPECT_TRUE(reply["id"].is_number_integer()) << line;
  }
}

// Valid JSON that is no object, broken JSON, an empty line and an object with trailing text get
// the same answer.
TEST_F(ToneHostChannel, RefusesLinesThatAreNotObjects) {
  for (const char* line : {"[1,2]", "42", "", "\"status\"", "null", "{\"action\":", "{'action':'status'}",
                           "{\"action\":\"status\"} trailing"}) {
    EXPECT_EQ(host.exchange(line), kInvalidLine) << line;
  }
  // The text before the NUL is a valid status request. A reader that stopped at the NUL would
  // answer it with id 1 instead of refusing the whole line.
  EXPECT_EQ(host.exchange(std::string(R"({"id":1,"action":"status"})") + '\0' + "garbage"), kInvalidLine);
  // After this run of refused lines the host still answers an ordinary request.
  EXPECT_EQ(host.request({{"action", "status"}, {"id", 5}})["ok"], true);
}

TEST_F(ToneHostChannel, AcceptsLinesUpToTheLimitOnly) {
  const std::string longest = paddedStatus(kLongestLine, 3);
  ASSERT_EQ(longest.size(), kLongestLine);
  Json reply = Json::parse(host.exchange(longest));
  EXPECT_EQ(reply["id"], 3);
  EXPECT_EQ(reply["ok"], true);
  // One byte over the limit must cost exactly one refusal. If the rest of the long line were taken
  // as a further request, a stray reply would arrive first and the id check below would fail.
  EXPECT_EQ(host.exchange(paddedStatus(kLongestLine + 1, 4)), kInvalidLine);
  EXPECT_EQ(host.request({{"action", "status"}, {"id", 5}})["id"], 5);
}

// Action names are matched with their case, so "SHUTDOWN" is refused rather than obeyed. A missing
// action, a number and an empty string get the same error, with the request's id kept.
TEST_F(ToneHostChannel, UnknownActionsAreRefused) {
  for (const char* line : {R"({"action":"Status","id":1})", R"({"id":1})", R"({"action":5,"id":1})",
                           R"({"action":"","id":1})", R"({"action":"SHUTDOWN","id":1})"}) {
    EXPECT_EQ(host.exchange(line), R"({"error":"Unsupported native action.","id":1,"ok":false})") << line;
  }
}

// Closing the input while no request is pending is an orderly end: no farewell line and exit
// status 0.
TEST_F(ToneHostChannel, EndOfInputEndsTheProcessSilently) {
  host.process().closeInput();
  EXPECT_EQ(host.process().readLine(), std::nullopt);
  EXPECT_EQ(host.process().waitExit(), std::optional<int>(0));
}

// Unlike the other actions, shutdown gives the id back as it came, be it a string, an object or a
// fraction. Only a missing id turns into -1.
TEST(ToneHostShutdown, EchoesAnyIdAndEnds) {
  const std::pair<const char*, Json> cases[] = {
      {R"({"action":"shutdown","id":"abc"})", "abc"},
      {R"({"action":"shutdown","id":{"b":[1.5,null]}})", Json{{"b", {1.5, nullptr}}}},
      {R"({"action":"shutdown","id":2.5})", 2.5},
      {R"({"action":"shutdown"})", -1},
  };
  for (const auto& [line, id] : cases) {
    // A new program for each case, because a successful shutdown ends it.
    ToneHostSession host;
    Json reply = Json::parse(host.exchange(line));
    EXPECT_EQ(reply, (Json{{"id", id}, {"ok", true}, {"result", {{"closed", true}}}})) << line;
    // The result of the write is left unchecked, since the process may already have gone.
    host.process().writeLine(R"({"action":"status","id":1})");  // nobody answers any more
    EXPECT_EQ(host.process().readLine(), std::nullopt) << line;
    EXPECT_EQ(host.process().waitExit(), std::optional<int>(0)) << line;
  }
}

// A restore that keeps the host busy for about a second: seven parameters of this build never
// read back, so both readback waits run out.
class SlowRestore : public ::testing::Test {
protected:
  // The file is edited after saving, so the saved values for these two parameters are -40 and -6
  // when the restore reads them. The status is needed to turn display names into the addresses
  // used in the file.
  void SetUp() override {
    Json status = host.status();
    host.result({{"action", "save"}, {"key", "slow"}});
    rewriteSavedValues(host.statePath("slow"), status, {{"Gate Threshold", -40.0f}, {"Output Gain", -6.0f}});
  }

  // The layout must be declared before the host: members are built in this order and the host
  // starts the layout's program. Destruction runs in reverse, so the session ends before the
  // program folder is removed.
  ProgramLayout layout{testComponent("seven-stuck")};
  ToneHostSession host{layout.program()};
};

TEST_F(SlowRestore, EverythingIsBusyWhileARestoreWaits) {
  // The four lines go out in a single write, so the later three do not wait for the restore's
  // reply. Sending them through `exchange` would read a reply after each one and lose the overlap.
  ASSERT_TRUE(host.process().write(R"({"action":"restore","key":"slow","id":1})"
                                   "\n"
                                   R"({"action":"status","id":2})"
                                   "\n"
                                   R"({"action":"shutdown","id":"s"})"
                                   "\n"
                                   R"({"action":"save","key":"other","id":3.0})"
                                   "\n"));
  const char* busy[] = {R"({"error":"Native host is busy.","id":2,"ok":false})",
                        R"({"error":"Native host is busy.","id":"s","ok":false})",
                        R"({"error":"Native host is busy.","id":3,"ok":false})"};
  // The refusals arrive in request order and ahead of the restore's own reply. They follow the
  // usual id rules: the shutdown keeps its string "s", and 3.0 becomes 3.
  for (const char* expected : busy) EXPECT_EQ(host.process().readLine(), std::optional<std::string>(expected));
  // If no line comes, the empty object makes the two checks below fail instead of throwing from
  // the parser.
  Json restore = Json::parse(host.process().readLine().value_or("{}"));
  EXPECT_EQ(restore["id"], 1);
  EXPECT_EQ(restore["ok"], false);
  // The refused shutdown left the host running and serving.
  EXPECT_EQ(host.status()["restore_reconciled_parameters"], 2);
  // A busy refusal means the request was dropped, not queued: the save never produced its file.
  EXPECT_FALSE(fs::exists(host.statePath("other")));
  EXPECT_EQ(host.exchange(R"({"action":"shutdown","id":4})"), R"({"id":4,"ok":true,"result":{"closed":true}})");
  EXPECT_EQ(host.process().waitExit(), std::optional<int>(0));
}

// A shutdown request is refused during a restore, but the end of input is not held up that way:
// the process exits with 0 and the restore gets no reply.
TEST_F(SlowRestore, EndOfInputAbandonsTheRequestInFlight) {
  ASSERT_TRUE(host.process().writeLine(R"({"action":"restore","key":"slow","id":1})"));
  host.process().closeInput();
  EXPECT_EQ(host.process().readLine(), std::nullopt);  // no reply for the abandoned restore
  EXPECT_EQ(host.process().waitExit(), std::optional<int>(0));
}

}  // namespace
}  // namespace ravo::testing
