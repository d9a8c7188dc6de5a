#include "ravo/desktop/voice_companion.h"

#include "ravo/desktop/service_endpoints.h"
#include "ravo/json_text.h"

namespace ravo::desktop {

namespace {
constexpr const char* kErrorKey = "error";
constexpr const char* kVoiceKey = "voice";
constexpr const char* kStateKey = "state";
// The one reply to "voice/resume" that shows listening is on its way without the user.
constexpr std::string_view kStartingState = "starting";
bool resumeIsStarting(const nlohmann::json& reply) {
  const auto voice = reply.find(kVoiceKey);
  if (voice == reply.end() || !voice->is_object()) return false;
  const auto state = voice->find(kStateKey);
  return state != voice->end() && state->is_string() && state->get_ref<const std::string&>() == kStartingState;
}
}  // namespace

bool replyNeedsWindow(std::string_view action, const std::optional<std::string>& body) {
  if (!body) return false;
  const ParsedJson parsed = parseJsonText(*body);
  if (!parsed.ok() || !parsed.value.is_object()) return false;
  const nlohmann::json& reply = parsed.value;
  if (reply.contains(kErrorKey)) return true;
  if (action == kResumeVoiceAction) return !resumeIsStarting(reply);
  return false;
}

void VoiceCompanion::startListening() { companionAction(kResumeVoiceAction); }

// Stop listening also stops the studio's and the plain voice's microphone; their replies are ignored.
void VoiceCompanion::stopListening() {
  companionAction(kStopVoiceAction);
  if (!requests_.serviceReady()) return;
  requests_.post(std::string(kStudioVoiceStopPath), nullptr);
  requests_.post(std::string(kVoiceStopPath), nullptr);
}

void VoiceCompanion::companionAction(const std::string& action) {
  if (!requests_.serviceReady()) return;
  // The handler may outlive this object's call; it copies what it needs.
  requests_.post(kCompanionPathPrefix + action,
                 [action, show = bringWindowForward_](const std::optional<std::string>& body) {
                   if (replyNeedsWindow(action, body) && show) show();
                 });
}

}  // namespace ravo::desktop
