#include "ravo/desktop/update_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

using namespace ravo::desktop;

constexpr const char* kEventStart = "window.dispatchEvent(new CustomEvent('ravo-update-state',{detail:";

nlohmann::json detailOf(const std::string& script) {
  EXPECT_EQ(script.rfind(kEventStart, 0), 0u) << script;
  EXPECT_EQ(script.substr(script.size() - 3), "}))");
  const std::string detail = script.substr(std::string(kEventStart).size(),
                                           script.size() - std::string(kEventStart).size() - 3);
  return nlohmann::json::parse(detail);
}

TEST(UpdateState, TheEventCarriesTheTwelveKeysSortedWithTheUnconfiguredDefaults) {
  const std::string script = updateStateEventScript(UpdateState{});
  const nlohmann::json detail = detailOf(script);
  EXPECT_EQ(detail, nlohmann::json::parse(R"({
      "automatic": false, "available_version": "", "checking": false, "configured": false,
      "last_checked": "", "last_error": "", "message": "Private build. Public updates have not been published.",
      "restart_required": false, "reviewing": false, "rollback_ready": false, "state": "unconfigured",
      "version": "unknown"})"));
  // Sorted keys, as written into the script.
  EXPECT_LT(script.find("\"automatic\""), script.find("\"available_version\""));
  EXPECT_LT(script.find("\"state\""), script.find("\"version\""));
}

TEST(UpdateState, TextsWithQuotesAndScriptEndingsStayInsideTheJson) {
  UpdateState state;
  state.lastError = "it said \"no\" </script> \u2028";
  state.rollback = "x";
  const nlohmann::json detail = detailOf(updateStateEventScript(state));
  EXPECT_EQ(detail["last_error"], state.lastError);
  EXPECT_EQ(detail["rollback_ready"], true);
}

struct RequestCase {
  const char* name;
  const char* handler;
  bool mainFrame;
  FrameOrigin sender;
  const char* body;
  std::optional<UpdateAction> expected;
  std::optional<bool> enabled;
};

class UpdateRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(UpdateRequests, OnlyTheServicePageMainFrameIsHeard) {
  const RequestCase& c = GetParam();
  WorkspaceMessage message;
  message.name = c.handler;
  message.fromMainFrame = c.mainFrame;
  message.sender = c.sender;
  message.body = nlohmann::json::parse(c.body);
  const auto request = readUpdateRequest(message, parseUrl("http://127.0.0.1:8123"));
  ASSERT_EQ(request.has_value(), c.expected.has_value());
  if (!request) return;
  EXPECT_EQ(request->action, *c.expected);
  EXPECT_EQ(request->enabled, c.enabled);
}

const FrameOrigin kService{"http", "127.0.0.1", 8123};

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRequests,
    testing::Values(
        RequestCase{"state", "ravoUpdates", true, kService, R"({"action":"state"})", UpdateAction::state, {}},
        RequestCase{"check", "ravoUpdates", true, kService, R"({"action":"check"})", UpdateAction::check, {}},
        RequestCase{"review", "ravoUpdates", true, kService, R"({"action":"review"})", UpdateAction::review, {}},
        RequestCase{"automaticOn", "ravoUpdates", true, kService, R"({"action":"automatic","enabled":true})",
                    UpdateAction::automatic, true},
        RequestCase{"automaticNotBoolean", "ravoUpdates", true, kService, R"({"action":"automatic","enabled":"yes"})",
                    UpdateAction::automatic, {}},
        RequestCase{"unknownAction", "ravoUpdates", true, kService, R"({"action":"install"})", {}, {}},
        RequestCase{"actionNotText", "ravoUpdates", true, kService, R"({"action":1})", {}, {}},
        RequestCase{"notAnObject", "ravoUpdates", true, kService, R"("check")", {}, {}},
        RequestCase{"fromAnIframe", "ravoUpdates", false, kService, R"({"action":"check"})", {}, {}},
        RequestCase{"anotherPort", "ravoUpdates", true, {"http", "127.0.0.1", 8124}, R"({"action":"check"})", {}, {}},
        RequestCase{"noPort", "ravoUpdates", true, {"http", "127.0.0.1", 0}, R"({"action":"check"})", {}, {}},
        RequestCase{"anotherHandler", "ravoWorkspace", true, kService, R"({"action":"check"})", {}, {}}),
    [](const testing::TestParamInfo<RequestCase>& param) { return std::string(param.param.name); });

}  // namespace
