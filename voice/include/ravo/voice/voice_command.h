#pragma once
// What a spoken or typed command means, and the words the guitarist may say. Plain values: no
// thread rules of their own.
#include <string>
#include <vector>

namespace ravo::voice {

// The words the recognizer listens for: the companion's name, said before every spoken command,
// and the names of the guitarist's saved tones.
struct CommandVocabulary {
  std::string wakeName = "Riff";
  std::vector<std::string> toneNames;
};

enum class CommandKind { nextTone, previousTone, toneNumber, toneNamed, stopListening, whoAreYou };

// "tone N" counts from one; the spoken form reaches "twenty".
inline constexpr int kHighestToneNumber = 20;

struct VoiceCommand {
  CommandKind kind = CommandKind::nextTone;
  int toneNumber = 0;     // toneNumber only: 1 to kHighestToneNumber
  std::string toneName;   // toneNamed only: the name as the vocabulary spells it
  std::string heard;      // the words the command was taken from, lower case
};

}  // namespace ravo::voice
