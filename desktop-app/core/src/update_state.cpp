/*
 * Translates between the native update state and the page. Outgoing, the state becomes JSON and is
 * wrapped in a script that fires a window event; incoming, a page message becomes an
 * UpdateRequest, or nothing if its sender, handler name or content does not fit.
 */
#include "ravo/desktop/update_state.h"

#include <nlohmann/json.hpp>

namespace ravo::desktop {

namespace {
constexpr const char* kEventScriptStart = "window.dispatchEvent(new CustomEvent('ravo-update-state',{detail:";
constexpr const char* kEventScriptEnd = "}))";
}  // namespace

std::string updateStateJson(const UpdateState& state) {
  // nlohmann's object keeps its keys sorted, which is the order the page's tests compare in.
  const nlohmann::json object = {
      {"state", state.state},
      {"message", state.message},
      {"version", state.version},
      {"available_version", state.available},
      {"last_checked", state.lastChecked},
      {"last_error", state.lastError},
      {"automatic", state.automatic},
      {"configured", state.configured},
      {"checking", state.checking},
      {"reviewing", false},
      {"restart_required", false},
      {"rollback_ready", !state.rollback.empty()},
  };
  // An indent of -1 gives a single line, and bytes that are not valid UTF-8 are replaced, where
  // the default handler would throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string updateStateEventScript(const UpdateState& state) {
  // The JSON is placed in the script as an object literal, so the page receives an object in
  // detail and has no text to parse.
  return kEventScriptStart + updateStateJson(state) + kEventScriptEnd;
}

std::optional<UpdateRequest> readUpdateRequest(const WorkspaceMessage& message, const std::optional<Url>& origin) {
  // The sender is checked before the body is looked at, so other frames cannot trigger an action.
  if (message.name != kUpdatesHandlerName || !sentByServicePage(message, origin)) return std::nullopt;
  if (!message.body.is_object()) return std::nullopt;
  const auto action = message.body.find("action");
  if (action == message.body.end() || !action->is_string()) return std::nullopt;
  const std::string& name = action->get_ref<const std::string&>();
  UpdateRequest request;
  if (name == "state") {
    request.action = UpdateAction::state;
  } else if (name == "check") {
    request.action = UpdateAction::check;
  } else if (name == "review") {
    request.action = UpdateAction::review;
  } else if (name == "automatic") {
    request.action = UpdateAction::automatic;
    const auto enabled = message.body.find("enabled");
    // A missing or non-boolean "enabled" does not reject the request; the field just keeps its
    // default.
    if (enabled != message.body.end() && enabled->is_boolean()) request.enabled = enabled->get<bool>();
  } else {
    return std::nullopt;
  }
  return request;
}

}  // namespace ravo::desktop
