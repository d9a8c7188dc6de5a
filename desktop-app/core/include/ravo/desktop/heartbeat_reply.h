#pragma once
// Reading one heartbeat reply into the voice state it reports. Pure and free of shared state, so
// the shell may call it on the thread the reply arrived on.
#include <optional>
#include <string>
#include <string_view>

namespace ravo::desktop {

// What a reply without a readable state counts as: the microphone is not in use.
inline constexpr std::string_view kHeartbeatStateOff = "off";

struct ListenerStateReport {
  std::string path;
  std::string state;
};

// Nothing for "song/state" (polled only to keep the song session alive), for a reply without
// data and for one that is not a JSON object. "companion/state" nests its voice under "voice";
// the other paths are the voice object themselves.
std::optional<ListenerStateReport> heartbeatReply(std::string_view path, const std::optional<std::string>& body);

}  // namespace ravo::desktop
