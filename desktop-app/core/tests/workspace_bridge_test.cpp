#include "ravo/desktop/workspace_bridge.h"

#include "memory_store.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

using nlohmann::json;

constexpr const char* kNotSaved = "Workspace preference was not saved.";
constexpr const char* kInvalid = "Invalid workspace preference.";

WorkspaceMessage fromPage(json body) { return {"ravoWorkspace", true, {"http", "127.0.0.1", 8123}, std::move(body)}; }

class WorkspaceBridge : public ::testing::Test {
protected:
  WorkspaceReply send(const WorkspaceMessage& message) { return answerWorkspaceMessage(message, origin, preference); }

  std::optional<Url> origin = parseUrl("http://127.0.0.1:8123");
  MemoryStore store;
  RavoWorkspacePreference preference{store};
};

TEST_F(WorkspaceBridge, SetThenGet) {
  const WorkspaceReply set = send(fromPage({{"mode", "studio"}}));
  ASSERT_TRUE(set.ok()) << set.error;
  EXPECT_EQ(set.value, json(true));
  const WorkspaceReply get = send(fromPage(json::object()));
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(get.value, json("studio"));

  const WorkspaceReply invalid = send(fromPage({{"mode", "invalid"}}));
  EXPECT_EQ(invalid.error, kInvalid);
  EXPECT_EQ(send(fromPage(json::object())).value, json("studio"));
}

TEST_F(WorkspaceBridge, GetDefaultsToPlay) {
  EXPECT_EQ(send(fromPage(json::object())).value, json("play"));
  store.values[kWorkspaceModeKey] = "garden";
  EXPECT_EQ(send(fromPage(json::object())).value, json("play"));
}

TEST_F(WorkspaceBridge, RefusesEveryoneButTheServicePageInTheMainFrame) {
  struct Case {
    const char* name;
    WorkspaceMessage message;
  };
  const json get = json::object();
  const Case cases[] = {
      {"iframe", {"ravoWorkspace", false, {"http", "127.0.0.1", 8123}, get}},
      {"another port", {"ravoWorkspace", true, {"http", "127.0.0.1", 8124}, get}},
      {"no port", {"ravoWorkspace", true, {"http", "127.0.0.1", 0}, get}},
      {"another host", {"ravoWorkspace", true, {"http", "localhost", 8123}, get}},
      {"another protocol", {"ravoWorkspace", true, {"https", "127.0.0.1", 8123}, get}},
      {"another handler", {"ravoUpdates", true, {"http", "127.0.0.1", 8123}, get}},
      {"empty origin", {"ravoWorkspace", true, {"", "", 0}, get}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.message).error, kNotSaved);
  }
  store.values[kWorkspaceModeKey] = "play";
  WorkspaceMessage setFromIframe = fromPage({{"mode", "studio"}});
  setFromIframe.fromMainFrame = false;
  EXPECT_EQ(send(setFromIframe).error, kNotSaved);
  EXPECT_EQ(store.values[kWorkspaceModeKey], "play");
}

TEST_F(WorkspaceBridge, RefusesBeforeTheServiceIsReadyOrWithoutAPortInTheOrigin) {
  const auto message = fromPage(json::object());
  EXPECT_EQ(answerWorkspaceMessage(message, std::nullopt, preference).error, kNotSaved);
  WorkspaceMessage portless = message;
  portless.sender.port = 0;
  EXPECT_EQ(answerWorkspaceMessage(portless, parseUrl("http://127.0.0.1"), preference).error, kNotSaved);
}

TEST_F(WorkspaceBridge, JudgesTheBody) {
  struct Case {
    const char* name;
    json body;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"play", {{"mode", "play"}}, nullptr},
      {"studio", {{"mode", "studio"}}, nullptr},
      {"extra key", {{"mode", "play"}, {"extra", 1}}, kInvalid},
      {"other key", {{"key", "play"}}, kInvalid},
      {"number mode", {{"mode", 1}}, kInvalid},
      {"null mode", {{"mode", nullptr}}, kInvalid},
      {"list mode", {{"mode", json::array({"play"})}}, kInvalid},
      {"unknown mode", {{"mode", "invalid"}}, kInvalid},
      {"upper-case mode", {{"mode", "Studio"}}, kInvalid},
      {"string body", "studio", kNotSaved},
      {"array body", json::array(), kNotSaved},
      {"null body", nullptr, kNotSaved},
      {"number body", 3, kNotSaved},
      {"boolean body", true, kNotSaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkspaceReply reply = send(fromPage(c.body));
    if (c.error == nullptr) {
      EXPECT_TRUE(reply.ok()) << reply.error;
      EXPECT_EQ(reply.value, json(true));
    } else {
      EXPECT_EQ(reply.error, c.error);
    }
  }
}

TEST_F(WorkspaceBridge, AModeThatDoesNotReadBackIsInvalid) {
  store.dropWrites = true;
  EXPECT_EQ(send(fromPage({{"mode", "studio"}})).error, kInvalid);
}

}  // namespace
}  // namespace ravo::desktop
