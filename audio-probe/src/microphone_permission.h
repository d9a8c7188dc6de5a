#pragma once
// Whether this user may record from a microphone, decided without opening any stream: what the
// sandbox, the sound device nodes and the JACK server tell.
//
// Threads: the caller's. Failure: none raised; what cannot be told is "unknown".
#include <string>

namespace ravo::probe {

inline constexpr const char* kPermissionAuthorized = "authorized";
inline constexpr const char* kPermissionDenied = "denied";
inline constexpr const char* kPermissionUnknown = "unknown";

// Where the answers come from; tests point these at fixture folders.
struct PermissionPlaces {
  std::string sandboxMarker = "/.flatpak-info";  // present inside a Flatpak sandbox
  std::string soundNodes = "/dev/snd";            // ALSA device nodes; capture PCMs end in 'c'
};

// Inside a sandbox "unknown" (the sandbox decides, and only its portal could say); "authorized"
// when an ALSA capture node is open to this user for reading and writing, or a reachable JACK
// server offers capture ports (`jackCapture`); "denied" when capture nodes exist and none is open
// to this user; "unknown" when there is nothing to tell by.
std::string microphonePermission(bool jackCapture, const PermissionPlaces& places = {});

}  // namespace ravo::probe
