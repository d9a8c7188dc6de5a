#include "ravo/desktop/service_supervisor.h"

#include "fake_ports.h"
#include "ravo/desktop/service_messages.h"
#include "ravo/desktop/smoke_failure_result.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

namespace ravo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::kFakeLogFd;
using testing::kFakeOwnPid;
using testing::kFakeServicePid;

const std::string kToken = "0123456789abcdefghijklmnopqrstuvWXYZ";
const std::string kOrigin = "http://127.0.0.1:8123";
const std::string kAnnouncedUrl = kOrigin + "/#" + kToken;

std::string announcement(const std::string& url = kAnnouncedUrl, int pid = kFakeServicePid) {
  return nlohmann::json{{"url", url}, {"pid", pid}}.dump();
}

class SupervisorTest : public ::testing::Test {
protected:
  explicit SupervisorTest(std::optional<std::filesystem::path> smoke = std::nullopt,
                          ServiceLaunchMode mode = ServiceLaunchMode::normal)
      : supervisor(SupervisorSettings{mode, "/bundle/resources", "/home/g/.local/share/RavoTone", std::move(smoke)},
                   fakes.supervisorPorts()) {}

  void launch() { ASSERT_EQ(supervisor.launchService(), std::nullopt); }
  std::filesystem::path readyFile() const { return *supervisor.runtimeFolder() / "ready.json"; }
  void writeReadyFile(const std::string& text) { fakes.readyFiles.files[readyFile()] = text; }
  void tick() { fakes.loop.advance(kReadinessPollInterval); }
  void becomeReady() {
    launch();
    writeReadyFile(announcement());
    tick();
    ASSERT_EQ(supervisor.origin(), kOrigin);
  }

  FakePlatform fakes;
  ServiceSupervisor supervisor;
};

TEST_F(SupervisorTest, LaunchStartsTheServiceWithAFreshPrivateRuntimeFolder) {
  launch();
  ASSERT_EQ(fakes.folders.created.size(), 1u);
  const std::filesystem::path runtime = fakes.folders.created[0];
  EXPECT_EQ(runtime.parent_path(), "/tmp-fake");
  EXPECT_TRUE(std::regex_match(runtime.filename().string(),
                               std::regex("ravo-desktop-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << runtime;
  EXPECT_EQ(supervisor.runtimeFolder(), runtime);
  EXPECT_EQ(fakes.log.openedFor, std::vector<std::filesystem::path>{"/home/g/.local/share/RavoTone"});

  ASSERT_EQ(fakes.launcher.started.size(), 1u);
  const ServiceCommand& command = fakes.launcher.started[0];
  EXPECT_EQ(command.executable, "/bundle/resources/service/RavoToneService/RavoToneService");
  EXPECT_EQ(command.logFd, kFakeLogFd);
  EXPECT_EQ(command.arguments, serviceArguments(ServiceLaunchMode::normal, runtime / "ready.json", kFakeOwnPid,
                                             "/home/g/.local/share/RavoTone"));
  EXPECT_TRUE(supervisor.readinessPolling());
  EXPECT_EQ(supervisor.servicePid(), kFakeServicePid);
}

TEST_F(SupervisorTest, EachRunGetsItsOwnRuntimeFolder) {
  launch();
  FakePlatform otherFakes;
  ServiceSupervisor other(SupervisorSettings{}, otherFakes.supervisorPorts());
  ASSERT_EQ(other.launchService(), std::nullopt);
  EXPECT_NE(supervisor.runtimeFolder(), other.runtimeFolder());
}

struct LaunchFailureCase {
  const char* name;
  std::string folderError, logError, startError;
  size_t logOpens, starts;
};

class LaunchFailureTest : public SupervisorTest, public ::testing::WithParamInterface<LaunchFailureCase> {};

TEST_P(LaunchFailureTest, ReportsTheFirstFailingStepAndPollsNothing) {
  const LaunchFailureCase& c = GetParam();
  fakes.folders.createError = c.folderError;
  fakes.log.openError = c.logError;
  fakes.launcher.startError = c.startError;
  const auto error = supervisor.launchService();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, c.folderError + c.logError + c.startError);
  EXPECT_EQ(fakes.log.openedFor.size(), c.logOpens);
  EXPECT_EQ(fakes.launcher.started.size(), c.starts);
  EXPECT_FALSE(supervisor.readinessPolling());
  EXPECT_FALSE(supervisor.serviceRunning());
  fakes.loop.advance(40s);
  EXPECT_EQ(fakes.readyFiles.reads, 0);
  EXPECT_TRUE(fakes.view.labels.empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, LaunchFailureTest,
                         ::testing::Values(LaunchFailureCase{"folder", "Permission denied", "", "", 0, 0},
                                           LaunchFailureCase{"log", "", "Disk full", "", 1, 0},
                                           LaunchFailureCase{"process", "", "", "No such file", 1, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct LimitCase {
  const char* name;
  std::chrono::milliseconds beforeLaunch;  // the limit counts from the start, not from creation
  std::chrono::milliseconds afterLaunch;
  bool tooLong;
};

class ReadinessLimitTest : public SupervisorTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ReadinessLimitTest, GivesUpOnceAfterThirtySeconds) {
  const LimitCase& c = GetParam();
  fakes.loop.advance(c.beforeLaunch);
  launch();
  fakes.loop.advance(c.afterLaunch);
  if (!c.tooLong) {
    EXPECT_TRUE(fakes.view.labels.empty());
    EXPECT_TRUE(supervisor.readinessPolling());
    return;
  }
  EXPECT_EQ(fakes.view.labels, std::vector<std::string>{std::string(kServiceTookTooLong)});
  EXPECT_FALSE(supervisor.readinessPolling());
  const int reads = fakes.readyFiles.reads;
  fakes.loop.advance(10s);
  EXPECT_EQ(fakes.readyFiles.reads, reads);
  EXPECT_EQ(fakes.view.labels.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Times, ReadinessLimitTest,
                         ::testing::Values(LimitCase{"stillWaiting", 0ms, 29900ms, false},
                                           LimitCase{"tooLong", 0ms, 30100ms, true},
                                           LimitCase{"countsFromLaunch", 20000ms, 29900ms, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SupervisorTest, PollsEverySeventeenHundredthsOfASecond) {
  launch();
  fakes.loop.advance(1700ms);
  EXPECT_EQ(fakes.readyFiles.reads, 10);
}

struct InvalidCase {
  const char* name;
  std::string text;
};

class InvalidReadyFileTest : public SupervisorTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidReadyFileTest, ShowsTheInvalidStartupMessageAndStopsPolling) {
  launch();
  writeReadyFile(GetParam().text);
  tick();
  EXPECT_EQ(fakes.view.labels, std::vector<std::string>{std::string(kServiceInvalidStartup)});
  EXPECT_FALSE(supervisor.readinessPolling());
  EXPECT_FALSE(supervisor.origin().has_value());
  EXPECT_TRUE(fakes.view.loaded.empty());
  tick();
  EXPECT_EQ(fakes.readyFiles.reads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, InvalidReadyFileTest,
    ::testing::Values(InvalidCase{"shortToken", announcement(kOrigin + "/#" + kToken.substr(0, 31))},
                      InvalidCase{"localhost", announcement("http://localhost:8123/#" + kToken)},
                      InvalidCase{"https", announcement("https://127.0.0.1:8123/#" + kToken)},
                      InvalidCase{"portZero", announcement("http://127.0.0.1:0/#" + kToken)},
                      InvalidCase{"portMissing", announcement("http://127.0.0.1/#" + kToken)},
                      InvalidCase{"portTooHigh", announcement("http://127.0.0.1:65536/#" + kToken)},
                      InvalidCase{"otherPid", announcement(kAnnouncedUrl, kFakeServicePid + 1)},
                      InvalidCase{"pidMissing", nlohmann::json{{"url", kAnnouncedUrl}}.dump()},
                      InvalidCase{"pidText", nlohmann::json{{"url", kAnnouncedUrl}, {"pid", "4321"}}.dump()}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SupervisorTest, AServiceErrorIsShownUnchangedAndEndsThePoll) {
  launch();
  const std::string sentence = "Another copy of the service is already running.";
  writeReadyFile(nlohmann::json{{"error", sentence}, {"url", kAnnouncedUrl}, {"pid", kFakeServicePid}}.dump());
  tick();
  EXPECT_EQ(fakes.view.labels, std::vector<std::string>{sentence});
  fakes.loop.advance(5s);
  EXPECT_EQ(fakes.readyFiles.reads, 1);
  EXPECT_TRUE(fakes.view.loaded.empty());
}

TEST_F(SupervisorTest, AHalfWrittenFileIsReadAgainUntilItIsWhole) {
  launch();
  writeReadyFile(announcement().substr(0, 20));
  tick();
  tick();
  EXPECT_TRUE(fakes.view.labels.empty());
  EXPECT_TRUE(supervisor.readinessPolling());
  writeReadyFile(announcement());
  tick();
  EXPECT_EQ(fakes.readyFiles.reads, 3);
  EXPECT_EQ(supervisor.origin(), kOrigin);
  EXPECT_EQ(supervisor.token(), kToken);
  EXPECT_EQ(fakes.view.loaded, std::vector<std::string>{kAnnouncedUrl});
  EXPECT_EQ(fakes.readyFiles.removed, std::vector<std::filesystem::path>{readyFile()});
  EXPECT_FALSE(supervisor.readinessPolling());
  tick();
  EXPECT_EQ(fakes.readyFiles.reads, 3);
}

TEST_F(SupervisorTest, AServiceThatExitsBeforeItIsReadyIsReported) {
  launch();
  tick();
  fakes.launcher.exitService();
  EXPECT_EQ(fakes.view.labels, std::vector<std::string>{std::string(kServiceStopped)});
  EXPECT_EQ(fakes.journal.back(), "label " + std::string(kServiceStopped));
  EXPECT_FALSE(supervisor.readinessPolling());
  // Outside a smoke test the message stays until the user quits.
  EXPECT_TRUE(fakes.results.written.empty());
  EXPECT_EQ(fakes.application.terminationRequests, 0);
}

TEST_F(SupervisorTest, FailureHidesThePageBeforeShowingTheMessage) {
  becomeReady();
  fakes.journal.clear();
  supervisor.failed("The studio page could not load.");
  const auto hide = std::find(fakes.journal.begin(), fakes.journal.end(), "hide web view");
  const auto label = std::find(fakes.journal.begin(), fakes.journal.end(), "label The studio page could not load.");
  ASSERT_NE(hide, fakes.journal.end());
  EXPECT_LT(hide, label);
}

TEST_F(SupervisorTest, StopRequestsGoToEveryAudioPathInOrderWithTheSessionHeaders) {
  launch();
  supervisor.stopAudio();
  EXPECT_TRUE(fakes.http.posts.empty()) << "no address before the service is ready";

  writeReadyFile(announcement());
  tick();
  supervisor.stopAudio();
  const std::vector<std::string> paths = {"song/stop", "studio/voice/stop", "companion/voice/stop", "voice/stop"};
  ASSERT_EQ(fakes.http.posts.size(), paths.size());
  const HttpHeaders headers = {{"X-Session", kToken}, {"Origin", kOrigin}, {"Content-Type", "application/json"}};
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(fakes.http.posts[i].url, kOrigin + "/" + paths[i]);
    EXPECT_EQ(fakes.http.posts[i].headers, headers);
    EXPECT_EQ(fakes.http.posts[i].body, "{}");
  }
}

TEST_F(SupervisorTest, EachFailureShowsItsMessageAndStopsTheAudioAgain) {
  becomeReady();
  supervisor.failed("The studio window stopped.");
  fakes.launcher.exitService();
  EXPECT_EQ(fakes.view.labels, (std::vector<std::string>{"The studio window stopped.", std::string(kServiceStopped)}));
  ASSERT_EQ(fakes.http.posts.size(), 8u);
  EXPECT_EQ(fakes.http.posts[4].url, kOrigin + "/song/stop");
}

TEST_F(SupervisorTest, HeartbeatPollsTheFourStatesEverySecondWithoutCache) {
  becomeReady();
  supervisor.keepAlive();
  supervisor.startHeartbeat();
  supervisor.startHeartbeat();  // a page reload must not start a second one
  fakes.http.gets.clear();
  fakes.loop.advance(999ms);
  EXPECT_TRUE(fakes.http.gets.empty());
  fakes.loop.advance(1ms);
  const std::vector<std::string> paths = {"song/state", "studio/voice", "companion/state", "voice"};
  ASSERT_EQ(fakes.http.gets.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(fakes.http.gets[i].url, kOrigin + "/" + paths[i]);
    EXPECT_EQ(fakes.http.gets[i].headers, (HttpHeaders{{"X-Session", kToken}}));
    EXPECT_TRUE(fakes.http.gets[i].ignoreCache);
  }
  fakes.loop.advance(2s);
  EXPECT_EQ(fakes.http.gets.size(), 3 * paths.size());
}

TEST_F(SupervisorTest, HeartbeatRepliesReachTheListenerStates) {
  becomeReady();
  supervisor.keepAlive();
  ASSERT_EQ(fakes.http.gets.size(), 4u);
  fakes.http.gets[0].done(R"({"state":"listening"})");
  fakes.http.gets[1].done(std::nullopt);
  fakes.http.gets[2].done(R"({"voice":{"state":"reconnecting"}})");
  fakes.http.gets[3].done(R"({"state":7})");
  EXPECT_EQ(fakes.listeners.states, (std::vector<std::pair<std::string, std::string>>{
                                        {"companion/state", "reconnecting"}, {"voice", "off"}}));
}

TEST_F(SupervisorTest, NoHeartbeatBeforeTheServiceIsReady) {
  launch();
  supervisor.keepAlive();
  supervisor.startHeartbeat();
  fakes.loop.advance(3s);
  EXPECT_TRUE(fakes.http.gets.empty());
}

TEST_F(SupervisorTest, StopAudioEndsTheHeartbeat) {
  becomeReady();
  supervisor.startHeartbeat();
  supervisor.stopAudio();
  EXPECT_FALSE(supervisor.heartbeatRunning());
  fakes.loop.advance(3s);
  EXPECT_TRUE(fakes.http.gets.empty());
  supervisor.startHeartbeat();  // after a wake
  fakes.loop.advance(1s);
  EXPECT_EQ(fakes.http.gets.size(), 4u);
}

TEST_F(SupervisorTest, QuittingSilencesThePollsAndTheExitFailure) {
  launch();
  supervisor.beginQuitting();
  supervisor.checkReady();
  fakes.loop.advance(40s);
  EXPECT_EQ(fakes.readyFiles.reads, 0);
  fakes.launcher.exitService();
  EXPECT_TRUE(fakes.view.labels.empty());
  EXPECT_EQ(fakes.application.deferredReplies, 1);
  supervisor.startHeartbeat();
  EXPECT_FALSE(supervisor.heartbeatRunning());
}

TEST(SupervisorLifetimeTest, LateRepliesAndExitsAfterTheSupervisorIsGoneTouchNothing) {
  FakePlatform fakes;
  auto supervisor = std::make_unique<ServiceSupervisor>(SupervisorSettings{}, fakes.supervisorPorts());
  ASSERT_EQ(supervisor->launchService(), std::nullopt);
  fakes.readyFiles.files[*supervisor->runtimeFolder() / "ready.json"] = announcement();
  fakes.loop.advance(kReadinessPollInterval);
  supervisor->keepAlive();
  supervisor.reset();
  fakes.http.gets[1].done(R"({"state":"listening"})");
  fakes.launcher.exitService();
  fakes.loop.advance(40s);
  EXPECT_TRUE(fakes.listeners.states.empty());
  EXPECT_TRUE(fakes.view.labels.empty());
}

class SmokeSupervisorTest : public SupervisorTest {
protected:
  SmokeSupervisorTest() : SupervisorTest("/results/smoke.json", ServiceLaunchMode::companionSmoke) {}
};

TEST_F(SmokeSupervisorTest, UsesTheThrowAwayDataFolder) {
  launch();
  EXPECT_EQ(fakes.log.openedFor, std::vector<std::filesystem::path>{*supervisor.runtimeFolder() / "test-data"});
}

TEST_F(SmokeSupervisorTest, AFailureWritesTheResultFileAndQuits) {
  launch();
  fakes.loop.advance(31s);
  ASSERT_EQ(fakes.results.written.size(), 1u);
  EXPECT_EQ(fakes.results.written[0].first, "/results/smoke.json");
  const auto result = nlohmann::json::parse(fakes.results.written[0].second);
  EXPECT_EQ(result, (nlohmann::json{{"status", "failed"}, {"error", kServiceTookTooLong}}));
  EXPECT_NE(fakes.results.written[0].second.find("\n  "), std::string::npos) << "pretty-printed";
  EXPECT_EQ(fakes.application.terminationRequests, 1);
}

TEST(SmokeFailureResultTest, IsPrettyPrintedWithTheVerdictFirst) {
  EXPECT_EQ(smokeFailureResult("Native export did not complete."),
            "{\n  \"status\": \"failed\",\n  \"error\": \"Native export did not complete.\"\n}\n");
}

}  // namespace
}  // namespace ravo::desktop
