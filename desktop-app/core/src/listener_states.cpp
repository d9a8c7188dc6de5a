/*
 * Remembers the last state reported for each voice path and sums them up in one status title and
 * tooltip. update() filters and stores, display() reads the whole map. One active listener
 * outweighs the rest, then a reconnecting one, so "listening" beside "reconnecting" shows as
 * active.
 */
#include "ravo/desktop/listener_states.h"

#include "ravo/desktop/service_endpoints.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ravo::desktop {

namespace {
// The words of a microphone in use, and of a service waiting for the microphone to return.
constexpr std::array<std::string_view, 4> kActiveStates = {"starting", "listening", "testing", "stopping"};
constexpr std::string_view kReconnectingState = "reconnecting";

bool isVoicePath(const std::string& path) {
  if (path == kHeartbeatSongStatePath) return false;
  return std::find(kHeartbeatPaths.begin(), kHeartbeatPaths.end(), path) != kHeartbeatPaths.end();
}

bool isActive(const std::string& state) {
  return std::find(kActiveStates.begin(), kActiveStates.end(), state) != kActiveStates.end();
}
}  // namespace

bool ListenerStates::update(const std::string& path, const std::string& state) {
  if (!isVoicePath(path)) return false;
  states_.insert_or_assign(path, state);
  // True means the path was accepted, not that its state changed.
  return true;
}

StatusDisplay ListenerStates::display() const {
  // Before the first report there is no tooltip; the off display further down has one.
  if (states_.empty()) return {kStatusTitleOff, std::nullopt};
  const auto any = [&](auto predicate) {
    return std::any_of(states_.begin(), states_.end(), [&](const auto& entry) { return predicate(entry.second); });
  };
  if (any(isActive)) return {kStatusTitleActive, kStatusTooltipActive};
  if (any([](const std::string& state) { return state == kReconnectingState; })) {
    return {kStatusTitleWaiting, kStatusTooltipWaiting};
  }
  // States in neither group, unknown words included, count as off.
  return {kStatusTitleOff, kStatusTooltipOff};
}

}  // namespace ravo::desktop
