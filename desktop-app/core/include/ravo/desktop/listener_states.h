#pragma once
// The status item's title and tooltip, derived from the voice states the heartbeat reads every
// second: a glance at the menu bar tells whether a microphone is in use or waiting to come back.
// Each polled path keeps its last state, so a path whose requests fail holds what it last said.
//
// Main thread only.
#include <map>
#include <optional>
#include <string>

namespace ravo::desktop {

inline constexpr const char* kStatusTitleOff = "Ravo";
inline constexpr const char* kStatusTitleActive = "Ravo \u25CF";
inline constexpr const char* kStatusTitleWaiting = "Ravo \u21BB";
inline constexpr const char* kStatusTooltipActive = "Ravo Tone microphone active";
inline constexpr const char* kStatusTooltipWaiting = "Waiting for microphone. Stop listening cancels recovery.";
inline constexpr const char* kStatusTooltipOff = "Ravo Tone microphone off";

struct StatusDisplay {
  std::string title;
  std::optional<std::string> tooltip;  // none until the first state arrives
};

class ListenerStates {
public:
  // Records the state read from `path`; only the heartbeat paths that report a voice state are
  // kept ("song/state" and unknown paths give false). Entries are only ever added or overwritten.
  bool update(const std::string& path, const std::string& state);

  // Active ("starting", "listening", "testing", "stopping") wins over waiting ("reconnecting");
  // every other word counts as off.
  StatusDisplay display() const;

  const std::map<std::string, std::string>& states() const { return states_; }

private:
  std::map<std::string, std::string> states_;
};

}  // namespace ravo::desktop
