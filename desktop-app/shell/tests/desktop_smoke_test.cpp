// The application's three smoke modes, end to end on a virtual display: the real application and
// the real service and engines from the build's bundle, a throw-away home, and the result file
// each run leaves. The companion's MIDI bridge gets a private JACK server of its own.
#include "jack_test_server.h"
#include "throwaway_home.h"
#include "ravo/desktop/key_file_store.h"
#include "ravo/desktop/smoke_run.h"
#include "ravo/desktop/start_mode.h"
#include "ravo/desktop/workspace_preference.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace ravo::desktop;

// A whole studio run (readiness, connect, a song rendered) takes well under a minute here.
constexpr auto kRunLimit = 180s;
// What the guitarist chose before the smoke test ran; no smoke test may change it.
constexpr const char* kUsersMode = "play";

using ravo::desktop::test_home::fileText;
using ravo::desktop::test_home::Scratch;

struct SmokeOutcome {
  std::optional<int> exitStatus;  // none: it had to be killed
  json result;                    // the result file, parsed; null when there was none
  std::string resultText;
  std::string output;
};

// Runs `program` with `flag` and a result file in a throw-away home, and waits for it to end.
SmokeOutcome runSmoke(const Scratch& scratch, const std::string& program, const std::string& flag,
             const std::vector<std::string>& extraEnvironment = {}) {
  const fs::path resultFile = scratch.root() / "result.json";
  const fs::path output = scratch.root() / "output.txt";
  std::vector<std::string> variables = scratch.environment();
  for (const std::string& extra : extraEnvironment) variables.push_back(extra);
  std::vector<char*> envp;
  for (auto& text : variables) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string programText = program;
  std::string flagText = flag;
  std::string resultText = resultFile.string();
  char* argv[] = {programText.data(), flagText.data(), resultText.data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  SmokeOutcome run;
  if (error != 0) return run;

  const auto end = Clock::now() + kRunLimit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.output = fileText(output);
      return run;
    }
    std::this_thread::sleep_for(50ms);
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = fileText(output);
  run.resultText = fileText(resultFile);
  if (!run.resultText.empty()) run.result = json::parse(run.resultText, nullptr, false);
  return run;
}

class SmokeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(KeyFileStore(scratch.preferencesFolder(), kStandardDomain).setString(kWorkspaceModeKey, kUsersMode));
    preferencesBefore = fileText(KeyFileStore(scratch.preferencesFolder(), kStandardDomain).file());
  }
  void TearDown() override {
    // The guitarist's own preferences are as they were, and no throw-away domain is left.
    const KeyFileStore users(scratch.preferencesFolder(), kStandardDomain);
    EXPECT_EQ(users.getString(kWorkspaceModeKey), std::optional<std::string>(kUsersMode));
    EXPECT_EQ(fileText(users.file()), preferencesBefore);
    for (const auto& entry : fs::directory_iterator(scratch.preferencesFolder())) {
      EXPECT_EQ(entry.path(), users.file()) << "left behind: " << entry.path();
    }
  }

  Scratch scratch;
  std::string preferencesBefore;
};

TEST_F(SmokeTest, TheStudioRunPassesAndItsExportCarriesTheBuildsVersion) {
  const SmokeOutcome run = runSmoke(scratch, RAVO_DESKTOP_APP, kStudioSmokeFlag);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const json& result = run.result;
  ASSERT_TRUE(result.is_object()) << run.output;
  ASSERT_EQ(result["status"], "passed") << result.dump(2);
  EXPECT_EQ(run.resultText, smokeResultText(result)) << "pretty-printed with sorted keys";
  EXPECT_EQ(result["native_export_saved"], true) << result.dump(2);
  EXPECT_EQ(result["take_complete"], true);
  EXPECT_EQ(result["take_restored"], true);
  EXPECT_EQ(result["gain_set"], 70);
  EXPECT_NEAR(result["edited_cue_time"].get<double>(), 1.1, 1e-9);
  EXPECT_EQ(result["started_disconnected"], true);
  EXPECT_EQ(result["song_hardware_off"], true);
  EXPECT_GE(result["readiness_checks"].get<int>(), 1);
  EXPECT_EQ(result["engine"], "WKWebView");
  EXPECT_EQ(result["packaged_runtime"], true);
  EXPECT_EQ(result["hardware_audio_started"], false);
  EXPECT_EQ(result["microphone_accessed"], false);
}

TEST_F(SmokeTest, TheCompanionRunPassesAndWritesTheScriptsObject) {
  ravo::platform::testing::PrivateJackServer jack;
  ASSERT_TRUE(jack.start());
  const SmokeOutcome run = runSmoke(scratch, RAVO_DESKTOP_APP, kCompanionSmokeFlag,
                           {std::string("JACK_DEFAULT_SERVER=") + jack.name()});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const json& result = run.result;
  ASSERT_TRUE(result.is_object()) << run.output;
  ASSERT_EQ(result["status"], "passed") << result.dump(2);
  EXPECT_EQ(run.resultText, smokeResultText(result)) << "pretty-printed with sorted keys";
  EXPECT_EQ(result["midi_bridge_opened"], true);
  EXPECT_EQ(result["initial_voice_state"], "off");
  EXPECT_EQ(result["menu_bar_available"], true);
  EXPECT_EQ(result["page_title"], "Ravo Tone");
  EXPECT_EQ(result["microphone_accessed"], false);
  EXPECT_FALSE(result.contains("native_export_saved")) << "no download follows the companion run";
}

TEST_F(SmokeTest, TheReadOnlyCompanionRunChecksThePageAndBothPackages) {
  const SmokeOutcome run = runSmoke(scratch, RAVO_DESKTOP_APP, kReadOnlyCompanionSmokeFlag);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const json& result = run.result;
  ASSERT_TRUE(result.is_object()) << run.output;
  ASSERT_EQ(result["status"], "passed") << result.dump(2);
  EXPECT_EQ(run.resultText, smokeResultText(result)) << "pretty-printed with sorted keys";
  EXPECT_EQ(result["scope"], "read_only_renderer");
  EXPECT_EQ(result["native_extension_downloads_verified"], true);
  EXPECT_EQ(result["extension_download_count"], 2);
  for (const char* untouched : {"midi_bridge_opened", "microphone_accessed", "hardware_audio_started",
                                "live_connection_validated"}) {
    EXPECT_EQ(result[untouched], false) << untouched;
  }
  // Each of the twenty areas the run looked at reports itself checked.
  size_t areas = 0;
  for (const auto& [key, value] : result.items()) {
    if (key != "native_extension_downloads_verified" && value == true) ++areas;
  }
  EXPECT_EQ(areas, 20u) << result.dump(2);
}

// The application's test build, whose resources are a copy where the studio script "passes" at
// once and takes the page's export button away: the export the run waits for never starts.
TEST_F(SmokeTest, AStudioRunWhoseExportNeverStartsFailsAfterTenSeconds) {
  const fs::path resources = scratch.root() / "resources";
  fs::create_directories(resources / "smoke");
  for (const auto& entry : fs::directory_iterator(RAVO_BUNDLE_RESOURCES)) {
    if (entry.path().filename() != "smoke") fs::create_directory_symlink(entry.path(), resources / entry.path().filename());
  }
  std::ofstream(resources / "smoke" / "studio.js")
      << "document.getElementById('exportSetup')?.remove();\nreturn {status: 'passed'};\n";
  const auto started = Clock::now();
  const SmokeOutcome run = runSmoke(scratch, RAVO_DESKTOP_UNDER_TEST, kStudioSmokeFlag,
                           {"RAVO_DESKTOP_TEST_RESOURCES=" + resources.string()});
  const auto took = Clock::now() - started;
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.result, (json{{"status", "failed"}, {"error", kExportNotCompleted}})) << run.output;
  EXPECT_GE(took, kExportLimit);
}

}  // namespace
