// The audio-probe program as its caller runs it: one line of JSON, keys sorted, on a private JACK
// server, from temporary program layouts with and without the plug-in.
#include "engine_process.h"
#include "jack_test_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace ravo::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::PrivateJackServer;
using Ordered = nlohmann::ordered_json;

struct ProbeRun {
  std::optional<std::string> line;  // the first line of standard output
  std::string rest;                 // anything after it
  std::string errors;
  std::optional<int> status;
};

// Runs the program to its end and collects what it left. Standard output is read first: one line
// with readLine's default wait, then further lines until a read gives nothing within 200 ms.
// Errors and exit status follow.
ProbeRun runProbe(const std::string& program, std::vector<std::string> arguments = {}) {
  EngineProcess probe(program, arguments);
  ProbeRun run;
  run.line = probe.readLine();
  while (auto more = probe.readLine(std::chrono::milliseconds(200))) run.rest += *more;
  run.errors = probe.readAllErrors();
  run.status = probe.waitExit();
  return run;
}

// Returns the keys in the order they stand in the text. That needs ordered_json: plain
// nlohmann::json sorts keys while parsing, so an unsorted line would look sorted.
std::vector<std::string> keysOf(const std::string& line) {
  const Ordered report = Ordered::parse(line);  // kept: items() only refers to it
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  return keys;
}

// A copy of the program in a folder of its own, with `component` (a file name from the test
// components, or nothing) as the only plug-in beside it.
class ProgramLayout {
public:
  // Both folders must exist before the copy and the link are made. Without a component the
  // components folder stays empty, which is the layout for "no plug-in".
  explicit ProgramLayout(std::optional<std::string> component) {
    fs::create_directories(fs::path(folder_.path()) / "bin");
    fs::create_directories(fs::path(folder_.path()) / "components");
    fs::copy_file(AUDIO_PROBE_PATH, program());
    if (component) {
      fs::create_symlink(fs::path(TEST_COMPONENTS_DIR) / *component, fs::path(folder_.path()) / "components" / *component);
    }
  }
  std::string program() const { return (fs::path(folder_.path()) / "bin" / "audio-probe").string(); }

private:
  // Holds the folder that program() points into, so a layout has to stay in scope while its
  // program runs.
  TemporaryFolder folder_;
};

// GoogleTest builds a new fixture for each test, so each one has its own server. If the start
// fails, the fatal assertion in SetUp keeps the test body from running.
class AudioProbe : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  PrivateJackServer server;
};

TEST_F(AudioProbe, TheHardwareReportHasItsFourKeysSortedOnOneLine) {
  const ProbeRun run = runProbe(AUDIO_PROBE_PATH);
  // An ASSERT, because the lines below dereference run.line; the program's error text is shown
  // when there is none.
  ASSERT_TRUE(run.line.has_value()) << run.errors;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.rest, "") << "exactly one line";
  // Vectors compare by position, so this checks the order of the keys as well as their names.
  EXPECT_EQ(keysOf(*run.line), (std::vector<std::string>{"devices", "hardware_audio_started", "microphone_accessed", "plugin"}));
  const auto report = nlohmann::json::parse(*run.line);
  EXPECT_EQ(report["hardware_audio_started"], false);
  EXPECT_EQ(report["microphone_accessed"], false);
  // The whole object is compared, so an extra key in the plug-in entry would fail too.
  EXPECT_EQ(report["plugin"], (nlohmann::json{{"installed", true}, {"version", 65792}}));
  ASSERT_EQ(report["devices"].size(), 1u);
  EXPECT_EQ(report["devices"][0]["name"], "system");
  // Two plain strings in braces make a JSON array. An object needs pairs, as in {{"installed",
  // false}}.
  EXPECT_EQ(report["devices"][0]["input_names"], (nlohmann::json{"capture_1", "capture_2"}));
}

TEST_F(AudioProbe, ThePluginEntryFollowsTheComponentsBesideTheProgram) {
  struct Case {
    const char* name;
    std::optional<std::string> component;
    nlohmann::json plugin;
  };
  // The two cases differ only in the components folder, so a changed plug-in entry can come from
  // nothing else.
  const std::vector<Case> cases = {
      {"no plug-in", std::nullopt, {{"installed", false}}},
      {"another version", "kelvo-drissel-x-version-65793.so", {{"installed", true}, {"version", 65793}}},
  };
  for (const auto& c : cases) {
    ProgramLayout layout(c.component);
    const ProbeRun run = runProbe(layout.program());
    ASSERT_TRUE(run.line.has_value()) << c.name << ": " << run.errors;
    EXPECT_EQ(nlohmann::json::parse(*run.line)["plugin"], c.plugin) << c.name;
  }
}

TEST_F(AudioProbe, VoiceStatusIsChosenByItsArgumentAnywhereAndCarriesOnlyItsKeys) {
  // The two arguments before the flag are unknown to the program, which shows that they are
  // ignored and that the flag need not come first.
  const ProbeRun run = runProbe(AUDIO_PROBE_PATH, {"--verbose", "extra", "--voice-status"});
  ASSERT_TRUE(run.line.has_value()) << run.errors;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(keysOf(*run.line), (std::vector<std::string>{"inputs", "lid_closed", "microphone_accessed", "permission"}));
  const auto report = nlohmann::json::parse(*run.line);
  EXPECT_EQ(report["microphone_accessed"], false);
  // This run reads the lid of the machine the test runs on, so true, false and null are all
  // acceptable.
  EXPECT_TRUE(report["lid_closed"].is_null() || report["lid_closed"].is_boolean());
  // The one input device makes voiceStatusReport pass true for jackCapture, so no sound node is
  // needed for this answer.
  EXPECT_EQ(report["permission"], "authorized") << "the server offers capture ports";
  ASSERT_EQ(report["inputs"].size(), 1u);
  EXPECT_EQ(report["inputs"][0]["name"], "system");
  // The count matches the two capture ports, capture_1 and capture_2, that the hardware report
  // names.
  EXPECT_EQ(report["inputs"][0]["channels"], 2);
  EXPECT_EQ(report["inputs"][0]["sample_rate"], 48000.0);
}

// A plain TEST without the fixture, so no private server is started. The absent server is chosen
// before both runs.
TEST(AudioProbeWithoutServer, TheHardwareReportFailsCleanlyAndTheVoiceReportStillComes) {
  PrivateJackServer::chooseAbsentServer();
  const ProbeRun hardware = runProbe(AUDIO_PROBE_PATH);
  EXPECT_FALSE(hardware.line.has_value()) << "nothing on standard output";
  EXPECT_NE(hardware.status, 0);
  // An exact match: the message plus the newline that fail() adds, with no other output on
  // standard error.
  EXPECT_EQ(hardware.errors, "Cannot enumerate Mac audio devices.\n");

  const ProbeRun voice = runProbe(AUDIO_PROBE_PATH, {"--voice-status"});
  ASSERT_TRUE(voice.line.has_value()) << voice.errors;
  EXPECT_EQ(voice.status, 0);
  // The same missing inventory is caught inside voiceStatusReport, so the run succeeds with an
  // empty list. The permission is not checked, since without JACK it depends on the machine's own
  // sound nodes.
  EXPECT_EQ(nlohmann::json::parse(*voice.line)["inputs"], nlohmann::json::array());
}

}  // namespace
}  // namespace ravo::testing
