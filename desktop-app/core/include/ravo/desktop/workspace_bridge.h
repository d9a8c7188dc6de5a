#pragma once
// The page's window.RavoNativeWorkspace: a key-value store with one value, the workspace mode,
// answered from RavoWorkspacePreference. Only the service's own page in the main frame may use it;
// every refusal is one of two fixed texts, which the page sees as a rejected promise.
//
// Main thread (the web view's script-message callback). Never throws.
#include "ravo/desktop/url.h"
#include "ravo/desktop/workspace_preference.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ravo::desktop {

inline constexpr const char* kWorkspaceHandlerName = "ravoWorkspace";
// Injected at document start into the main frame only; the key the page passes is ignored.
inline constexpr const char* kWorkspaceBridgeScript =
    "window.RavoNativeWorkspace={getItem:()=>window.webkit.messageHandlers.ravoWorkspace.postMessage({}),"
    "setItem:(_key,mode)=>window.webkit.messageHandlers.ravoWorkspace.postMessage({mode:mode})};";
inline constexpr const char* kWorkspaceNotSaved = "Workspace preference was not saved.";
inline constexpr const char* kInvalidWorkspacePreference = "Invalid workspace preference.";
inline constexpr const char* kWorkspaceModeField = "mode";

// The sending frame's security origin as the web view reports it; port 0 means none was given.
struct FrameOrigin {
  std::string protocol;
  std::string host;
  int port = 0;
};

struct WorkspaceMessage {
  std::string name;
  bool fromMainFrame = false;
  FrameOrigin sender;
  nlohmann::json body;  // the posted value, converted from the page's script value
};

struct WorkspaceReply {
  nlohmann::json value;  // the mode text, or true; meaningful only without an error
  std::string error;     // one of the two texts above, or empty

  bool ok() const { return error.empty(); }
};

// Whether a page message comes from the main frame of the service's own page. `origin` is the
// service origin, absent until the service is ready.
bool sentByServicePage(const WorkspaceMessage& message, const std::optional<Url>& origin);

// `origin` is the service origin, absent until the service is ready.
WorkspaceReply answerWorkspaceMessage(const WorkspaceMessage& message, const std::optional<Url>& origin,
                                      RavoWorkspacePreference& preference);

}  // namespace ravo::desktop
