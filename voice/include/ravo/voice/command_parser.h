#pragma once
// Words to a command, for typed commands on the page and for what the recognizer heard alike, so
// both accept the same phrases. Pure function; any thread.
#include "ravo/voice/voice_command.h"

#include <optional>
#include <string_view>

namespace ravo::voice {

// "next tone", "previous tone", "tone 3" / "tone three" (1 to 20), "stop listening",
// "who are you", or one of the vocabulary's tone names; case and punctuation do not matter and a
// leading wake name is ignored. Anything else gives nothing.
std::optional<VoiceCommand> parseCommandText(std::string_view text, const CommandVocabulary& vocabulary);

}  // namespace ravo::voice
