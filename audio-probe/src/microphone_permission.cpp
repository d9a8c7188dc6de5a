/*
 * Goes through the sources of evidence from strongest to weakest and returns at the first that
 * settles the matter: the sandbox marker, then JACK capture, then the access rights of the ALSA
 * capture nodes.
 */
#include "microphone_permission.h"

#include <filesystem>
#include <regex>

#include <unistd.h>

namespace ravo::probe {

namespace fs = std::filesystem;

std::string microphonePermission(bool jackCapture, const PermissionPlaces& places) {
  std::error_code error;
  if (fs::exists(places.sandboxMarker, error)) return kPermissionUnknown;
  if (jackCapture) return kPermissionAuthorized;
  // ALSA names capture PCMs pcmC<card>D<device>c (playback ones end in 'p').
  static const std::regex capturePcm("pcmC[0-9]+D[0-9]+c");
  bool anyCapture = false;
  for (const auto& entry : fs::directory_iterator(places.soundNodes, error)) {
    if (!std::regex_match(entry.path().filename().string(), capturePcm)) continue;
    anyCapture = true;
    // access() only asks about rights and opens nothing. One usable node is enough, so the loop
    // stops here.
    if (access(entry.path().c_str(), R_OK | W_OK) == 0) return kPermissionAuthorized;
  }
  return anyCapture ? kPermissionDenied : kPermissionUnknown;
}

}  // namespace ravo::probe
