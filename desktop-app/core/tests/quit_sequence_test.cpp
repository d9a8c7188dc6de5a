#include "ravo/desktop/quit_sequence.h"

#include "fake_ports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ravo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::kFakeServicePid;

const std::string kToken = "0123456789abcdefghijklmnopqrstuvWXYZ";
const std::string kOrigin = "http://127.0.0.1:8123";

class QuitTest : public ::testing::Test {
protected:
  explicit QuitTest(std::optional<std::string> testDomain = std::nullopt)
      : supervisor(SupervisorSettings{}, fakes.supervisorPorts()),
        quit(supervisor, fakes.quitPorts(), std::move(testDomain)) {}

  void launch() { ASSERT_EQ(supervisor.launchService(), std::nullopt); }
  void becomeReady() {
    launch();
    fakes.readyFiles.files[*supervisor.runtimeFolder() / "ready.json"] =
        nlohmann::json{{"url", kOrigin + "/#" + kToken}, {"pid", kFakeServicePid}}.dump();
    fakes.loop.advance(kReadinessPollInterval);
    ASSERT_TRUE(supervisor.origin().has_value());
    supervisor.startHeartbeat();
  }
  size_t stoppingLabels() const {
    return static_cast<size_t>(
        std::count(fakes.view.labels.begin(), fakes.view.labels.end(), std::string(kStoppingAudioText)));
  }

  FakePlatform fakes;
  ServiceSupervisor supervisor;
  QuitSequence quit;
};

TEST_F(QuitTest, WithoutAServiceTheApplicationEndsAtOnce) {
  fakes.launcher.startError = "No such file";
  ASSERT_TRUE(supervisor.launchService().has_value());
  EXPECT_EQ(quit.shouldTerminate(), TerminateReply::now);
  EXPECT_TRUE(supervisor.quitting());
  EXPECT_EQ(stoppingLabels(), 0u);
}

TEST_F(QuitTest, AfterTheServiceDiedTheApplicationEndsAtOnce) {
  becomeReady();
  fakes.launcher.exitService();
  fakes.http.posts.clear();
  EXPECT_EQ(quit.shouldTerminate(), TerminateReply::now);
  EXPECT_TRUE(fakes.http.posts.empty());
  EXPECT_TRUE(fakes.launcher.signals.empty());
}

TEST_F(QuitTest, AReadyServiceIsAskedToShutDownByItself) {
  becomeReady();
  EXPECT_EQ(quit.shouldTerminate(), TerminateReply::later);
  EXPECT_EQ(fakes.view.labels.back(), kStoppingAudioText);
  ASSERT_EQ(fakes.http.posts.size(), 1u) << "no stop requests on an orderly quit";
  EXPECT_EQ(fakes.http.posts[0].url, kOrigin + "/app/shutdown");
  EXPECT_EQ(fakes.http.posts[0].headers,
            (HttpHeaders{{"X-Session", kToken}, {"Origin", kOrigin}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(fakes.http.posts[0].body, "{}");
  EXPECT_TRUE(fakes.launcher.signals.empty());
  EXPECT_FALSE(supervisor.heartbeatRunning());
  EXPECT_EQ(fakes.journal.back(), "POST " + kOrigin + "/app/shutdown");
  EXPECT_NE(std::find(fakes.journal.begin(), fakes.journal.end(), "hide web view"), fakes.journal.end());
}

TEST_F(QuitTest, AServiceThatNeverBecameReadyIsSentTheTerminationSignal) {
  launch();
  EXPECT_EQ(quit.shouldTerminate(), TerminateReply::later);
  EXPECT_EQ(stoppingLabels(), 1u);
  EXPECT_TRUE(fakes.http.posts.empty());
  EXPECT_EQ(fakes.launcher.signals, std::vector<std::string>{"process 4321 SIGTERM"});
  EXPECT_FALSE(supervisor.readinessPolling());
  fakes.launcher.exitService();
  EXPECT_EQ(fakes.application.deferredReplies, 1);
}

struct EscalationCase {
  const char* name;
  std::chrono::milliseconds after;
  std::vector<std::string> signals;
};

class EscalationTest : public QuitTest, public ::testing::WithParamInterface<EscalationCase> {};

TEST_P(EscalationTest, SignalsAStubbornServicePolitelyThenForcibly) {
  becomeReady();
  ASSERT_EQ(quit.shouldTerminate(), TerminateReply::later);
  fakes.loop.advance(GetParam().after);
  EXPECT_EQ(fakes.launcher.signals, GetParam().signals);
  EXPECT_EQ(fakes.application.deferredReplies, 0);
}

const std::vector<std::string> kTerm = {"group 4321 SIGTERM", "process 4321 SIGTERM"};
const std::vector<std::string> kTermThenKill = {"group 4321 SIGTERM", "process 4321 SIGTERM", "group 4321 SIGKILL",
                                                "process 4321 SIGKILL"};

INSTANTIATE_TEST_SUITE_P(Times, EscalationTest,
                         ::testing::Values(EscalationCase{"waiting", 11999ms, {}},
                                           EscalationCase{"terminated", 12000ms, kTerm},
                                           EscalationCase{"stillTerminatedOnly", 13999ms, kTerm},
                                           EscalationCase{"killed", 14000ms, kTermThenKill},
                                           EscalationCase{"nothingMore", 60000ms, kTermThenKill}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct ExitCase {
  const char* name;
  std::chrono::milliseconds exitsAfter;
  std::vector<std::string> signals;
};

class ExitDuringQuitTest : public QuitTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitDuringQuitTest, TheServicesExitEndsTheWaitAndLaterStepsDoNothing) {
  becomeReady();
  ASSERT_EQ(quit.shouldTerminate(), TerminateReply::later);
  fakes.loop.advance(GetParam().exitsAfter);
  fakes.launcher.exitService();
  EXPECT_EQ(fakes.application.deferredReplies, 1);
  fakes.loop.advance(30s);
  EXPECT_EQ(fakes.launcher.signals, GetParam().signals);
  EXPECT_EQ(stoppingLabels(), 1u);
  EXPECT_EQ(fakes.view.labels.back(), kStoppingAudioText) << "an exit while quitting is no failure";
}

INSTANTIATE_TEST_SUITE_P(Moments, ExitDuringQuitTest,
                         ::testing::Values(ExitCase{"beforeTheFirstEscalation", 5000ms, {}},
                                           ExitCase{"betweenTheEscalations", 13000ms, kTerm},
                                           ExitCase{"afterTheKill", 14500ms, kTermThenKill}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(QuitTest, ASecondQuitRequestChangesNothing) {
  becomeReady();
  ASSERT_EQ(quit.shouldTerminate(), TerminateReply::later);
  fakes.loop.advance(6s);
  EXPECT_EQ(quit.shouldTerminate(), TerminateReply::later);
  EXPECT_EQ(stoppingLabels(), 1u);
  EXPECT_EQ(fakes.http.posts.size(), 1u);
  fakes.loop.advance(6s);  // the escalation keeps the time of the first request
  EXPECT_EQ(fakes.launcher.signals, kTerm);
}

TEST(QuitLifetimeTest, NoEscalationAfterTheApplicationIsGone) {
  FakePlatform fakes;
  ServiceSupervisor supervisor(SupervisorSettings{}, fakes.supervisorPorts());
  ASSERT_EQ(supervisor.launchService(), std::nullopt);
  {
    QuitSequence quit(supervisor, fakes.quitPorts(), std::nullopt);
    ASSERT_EQ(quit.shouldTerminate(), TerminateReply::later);
  }
  fakes.launcher.signals.clear();
  fakes.loop.advance(20s);
  EXPECT_TRUE(fakes.launcher.signals.empty());
}

struct CleanupCase {
  const char* name;
  std::optional<std::string> domain;
  bool launched;
};

class CleanupTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanupTest, RemovesWhatTheRunCreatedInOrder) {
  const CleanupCase& c = GetParam();
  FakePlatform fakes;
  ServiceSupervisor supervisor(SupervisorSettings{}, fakes.supervisorPorts());
  if (!c.launched) fakes.folders.createError = "Read-only file system";
  (void)supervisor.launchService();
  QuitSequence quit(supervisor, fakes.quitPorts(), c.domain);
  fakes.journal.clear();
  quit.willTerminate();

  std::vector<std::string> expected;
  if (c.domain) expected.push_back("remove domain " + *c.domain);
  expected.push_back("remove observers");
  expected.push_back("close log");
  if (c.launched) expected.push_back("remove tree " + supervisor.runtimeFolder()->string());
  EXPECT_EQ(fakes.journal, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CleanupTest,
    ::testing::Values(CleanupCase{"smoke", "RavoTone.Workspace.Smoke.0A1B2C3D-0000-4000-8000-00000000ABCD", true},
                      CleanupCase{"normal", std::nullopt, true},
                      CleanupCase{"launchFailed", std::nullopt, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace ravo::desktop
