#pragma once
// The service's endpoints this application calls on its own (stop, heartbeat, shutdown) and the
// headers every call carries. The service refuses a request without its session token, and a POST
// whose "Origin" is not its own (another page in a browser could otherwise drive it).
#include "ravo/desktop/platform_ports.h"

#include <array>
#include <string>
#include <string_view>

namespace ravo::desktop {

inline constexpr std::string_view kSongStopPath = "song/stop";
inline constexpr std::string_view kStudioVoiceStopPath = "studio/voice/stop";
inline constexpr std::string_view kCompanionVoiceStopPath = "companion/voice/stop";
inline constexpr std::string_view kVoiceStopPath = "voice/stop";
// Every place that can be playing or listening, stopped one after the other.
inline constexpr std::array<std::string_view, 4> kServiceStopPaths = {kSongStopPath, kStudioVoiceStopPath,
                                                                      kCompanionVoiceStopPath, kVoiceStopPath};

inline constexpr std::string_view kHeartbeatSongStatePath = "song/state";
inline constexpr std::string_view kHeartbeatCompanionStatePath = "companion/state";
// Polled every second; the first keeps the song session alive, the others report voice states.
inline constexpr std::array<std::string_view, 4> kHeartbeatPaths = {kHeartbeatSongStatePath, "studio/voice",
                                                                    kHeartbeatCompanionStatePath, "voice"};

// Asks the service to stop its audio, save the session and exit by itself.
inline constexpr std::string_view kAppShutdownPath = "app/shutdown";

// The body of every POST this application sends: the endpoints take no parameters.
inline constexpr std::string_view kEmptyJsonBody = "{}";

// The origin followed by a slash and the path.
std::string serviceEndpointUrl(const std::string& origin, std::string_view path);

// "X-Session" alone, for GETs.
HttpHeaders serviceSessionHeaders(const std::string& token);

// "X-Session", "Origin" and "Content-Type" "application/json", for POSTs.
HttpHeaders servicePostHeaders(const std::string& origin, const std::string& token);

}  // namespace ravo::desktop
