#pragma once
// What the workspace page knows of updates: the state object it receives in the
// "ravo-update-state" event, and the requests it sends back through the `ravoUpdates` handler.
// The controller that fills the state lives beside it; this file holds only the page's side of
// the conversation, so that every controller speaks it the same way.
//
// Pure functions; any thread.
#include "ravo/desktop/url.h"
#include "ravo/desktop/workspace_bridge.h"

#include <optional>
#include <string>

namespace ravo::desktop {

inline constexpr const char* kUpdatesHandlerName = "ravoUpdates";
inline constexpr const char* kUpdateStateUnconfigured = "unconfigured";
inline constexpr const char* kUpdateMessageUnconfigured = "Private build. Public updates have not been published.";
// The version shown when the bundle names none.
inline constexpr const char* kUnknownVersion = "unknown";
// The user's choice of automatic information checks, in the standard defaults domain.
inline constexpr const char* kAutomaticChecksKey = "RavoUpdateInformationChecks";

struct UpdateState {
  std::string state = kUpdateStateUnconfigured;
  std::string message = kUpdateMessageUnconfigured;
  std::string version = kUnknownVersion;
  std::string available;
  std::string lastChecked;
  std::string lastError;
  std::string rollback;
  bool automatic = false;
  bool configured = false;
  bool checking = false;
};

// The twelve keys the page reads, serialized with sorted keys.
std::string updateStateJson(const UpdateState& state);

// Dispatches "ravo-update-state" with the state object as the event's detail.
std::string updateStateEventScript(const UpdateState& state);

enum class UpdateAction { state, check, review, automatic };

struct UpdateRequest {
  UpdateAction action = UpdateAction::state;
  std::optional<bool> enabled;  // "automatic" only, when "enabled" is a boolean
};

// A `ravoUpdates` message as a request, or nothing when it is to be ignored: not from the main
// frame of the service's page, not an object, no string "action", or an action nobody knows.
std::optional<UpdateRequest> readUpdateRequest(const WorkspaceMessage& message, const std::optional<Url>& origin);

}  // namespace ravo::desktop
