#include "voice_companion.h"

namespace ravo::service {

Json VoiceCompanion::voice() const { return Json{{"state", "off"}, {"microphone_accessed", false}}; }

Json VoiceCompanion::companionState() const {
  return Json{{"voice", voice()}, {"midi", {{"connected", false}}}, {"available", false}};
}

Json VoiceCompanion::resume() { return Json{{"error", kVoiceUnavailableMessage}, {"voice", voice()}}; }

Json VoiceCompanion::stop() { return Json{{"voice", voice()}}; }

}  // namespace ravo::service
