/*
 * Answers the page's messages about the workspace mode. A message must come from the service
 * page's main frame; an empty object then asks for the stored mode, and an object with just the
 * mode field saves a new one.
 */
#include "ravo/desktop/workspace_bridge.h"

namespace ravo::desktop {

namespace {
WorkspaceReply refused(const char* text) { return {nullptr, text}; }
}  // namespace

// The service's origin always carries its port, so a frame without one can never match.
bool sentByServicePage(const WorkspaceMessage& message, const std::optional<Url>& origin) {
  if (!message.fromMainFrame || !origin) return false;
  if (!origin->port || *origin->port <= 0) return false;
  const FrameOrigin& sender = message.sender;
  // Protocol, host and port must all match, so another local server on a different port is
  // refused.
  return sender.protocol == origin->scheme && sender.host == origin->host && sender.port == *origin->port;
}

WorkspaceReply answerWorkspaceMessage(const WorkspaceMessage& message, const std::optional<Url>& origin,
                                      RavoWorkspacePreference& preference) {
  if (message.name != kWorkspaceHandlerName || !sentByServicePage(message, origin) || !message.body.is_object()) {
    return refused(kWorkspaceNotSaved);
  }
  const nlohmann::json& body = message.body;
  if (body.empty()) return {preference.mode(), {}};
  const auto mode = body.find(kWorkspaceModeField);
  // Extra fields make the message invalid. save comes last, so it is reached only with a string,
  // and its refusal leads to the same error.
  if (body.size() == 1 && mode != body.end() && mode->is_string() &&
      preference.save(mode->get_ref<const std::string&>())) {
    return {true, {}};
  }
  return refused(kInvalidWorkspacePreference);
}

}  // namespace ravo::desktop
