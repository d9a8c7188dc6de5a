/*
 * Turns the body of a heartbeat reply into the state to report for its path, or into nothing when
 * the path is the song state's, the body is absent or the JSON is no object.
 */
#include "ravo/desktop/heartbeat_reply.h"

#include "ravo/desktop/service_endpoints.h"

#include <nlohmann/json.hpp>

namespace ravo::desktop {

std::optional<ListenerStateReport> heartbeatReply(std::string_view path, const std::optional<std::string>& body) {
  if (path == kHeartbeatSongStatePath || !body) return std::nullopt;
  const nlohmann::json reply = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;

  const nlohmann::json* voice = &reply;
  // Here the state sits one level down, as in {"voice":{"state":"testing"}}.
  if (path == kHeartbeatCompanionStatePath) {
    const auto nested = reply.find("voice");
    voice = nested != reply.end() && nested->is_object() ? &*nested : nullptr;
  }
  // An object without a state text still yields a report, with the off state.
  std::string state(kHeartbeatStateOff);
  if (voice) {
    const auto found = voice->find("state");
    if (found != voice->end() && found->is_string()) state = found->get<std::string>();
  }
  return ListenerStateReport{std::string(path), std::move(state)};
}

}  // namespace ravo::desktop
