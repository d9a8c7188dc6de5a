#include "ravo/desktop/voice_companion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

// Records each POST and keeps its reply handler, so a test can answer it later, as the service
// would.
class FakeRequests final : public CompanionRequests {
public:
  bool serviceReady() const override { return ready; }
  void post(const std::string& path, ReplyHandler onReply) override {
    paths.push_back(path);
    handlers.push_back(std::move(onReply));
  }

  bool ready = true;
  std::vector<std::string> paths;
  std::vector<ReplyHandler> handlers;
};

TEST(CompanionReply, JudgesWhetherTheWindowIsNeeded) {
  struct Case {
    const char* action;
    std::optional<std::string> body;
    bool needsWindow;
  };
  const Case cases[] = {
      {"voice/resume", R"({"voice": {"state": "starting"}})", false},
      {"voice/resume", R"({"voice": {"state": "listening"}})", true},
      {"voice/resume", R"({})", true},
      {"voice/resume", R"({"voice": {}})", true},
      {"voice/resume", R"({"voice": "starting"})", true},
      {"voice/resume", R"({"voice": {"state": 1}})", true},
      {"voice/resume", R"({"state": "starting"})", true},
      {"voice/resume", R"({"voice": {"state": "Starting"}})", true},
      {"voice/resume", R"({"error": "No microphone is connected."})", true},
      {"voice/resume", R"({"error": null, "voice": {"state": "starting"}})", true},
      {"voice/resume", std::nullopt, false},
      {"voice/resume", "", false},
      {"voice/resume", "not json", false},
      {"voice/resume", R"(["voice"])", false},
      {"voice/resume", R"("starting")", false},
      {"voice/stop", R"({"ok": true})", false},
      {"voice/stop", R"({})", false},
      {"voice/stop", R"({"error": "Could not stop."})", true},
      {"voice/stop", R"({"error": false})", true},
      {"voice/stop", std::nullopt, false},
      {"voice/stop", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.body.value_or("(no data)"));
    EXPECT_EQ(replyNeedsWindow(c.action, c.body), c.needsWindow);
  }
}

class VoiceCompanionTest : public ::testing::Test {
protected:
  FakeRequests requests;
  int shown = 0;
  VoiceCompanion companion{requests, [this] { ++shown; }};
};

TEST_F(VoiceCompanionTest, NothingIsSentBeforeTheServiceIsReady) {
  requests.ready = false;
  companion.startListening();
  companion.stopListening();
  EXPECT_TRUE(requests.paths.empty());
  EXPECT_EQ(shown, 0);
}

TEST_F(VoiceCompanionTest, StartListeningResumesTheCompanionVoice) {
  companion.startListening();
  EXPECT_THAT(requests.paths, ::testing::ElementsAre("companion/voice/resume"));
  requests.handlers[0](std::string(R"({"voice": {"state": "starting"}})"));
  EXPECT_EQ(shown, 0);
  companion.startListening();
  requests.handlers[1](std::string(R"({"voice": {"state": "listening"}})"));
  EXPECT_EQ(shown, 1);
}

TEST_F(VoiceCompanionTest, StopListeningStopsEveryVoiceInOrder) {
  companion.stopListening();
  EXPECT_THAT(requests.paths,
              ::testing::ElementsAre("companion/voice/stop", "studio/voice/stop", "voice/stop"));
  // Only the companion's reply matters; the other two send no handler.
  EXPECT_TRUE(requests.handlers[0]);
  EXPECT_FALSE(requests.handlers[1]);
  EXPECT_FALSE(requests.handlers[2]);
  requests.handlers[0](std::string(R"({"ok": true})"));
  EXPECT_EQ(shown, 0);
  requests.handlers[0](std::string(R"({"error": "The microphone is busy."})"));
  EXPECT_EQ(shown, 1);
}

TEST_F(VoiceCompanionTest, AReplyMayArriveAfterTheCompanionIsGone) {
  CompanionRequests::ReplyHandler late;
  int shownLate = 0;
  {
    VoiceCompanion shortLived(requests, [&shownLate] { ++shownLate; });
    shortLived.companionAction("voice/resume");
    late = requests.handlers.back();
  }
  late(std::string("{}"));
  EXPECT_EQ(shownLate, 1);
}

}  // namespace
}  // namespace ravo::desktop
