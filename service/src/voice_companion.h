#pragma once
// The voice companion's face toward the desktop application and the page: its listening state
// and the requests that change it. Until recognition and MIDI exist the companion is always
// "off", and asking it to listen says so rather than pretending.
#include <nlohmann/json.hpp>

namespace ravo::service {

using Json = nlohmann::json;

class VoiceCompanion {
public:
  Json voice() const;          // {"state": ...}
  Json companionState() const;  // {"voice": {...}, "midi": {...}}
  Json resume();
  Json stop();
};

inline constexpr const char* kVoiceUnavailableMessage = "Voice commands are not available in this version of Ravo Tone.";

}  // namespace ravo::service
