#pragma once
// What the recognizer listens for after the wake name: each fixed command, "tone" with each
// number word, and each tone name whose every word can be pronounced.
#include "ravo/voice/voice_command.h"

#include <functional>
#include <string>
#include <vector>

namespace ravo::voice {

// Lower-case words of the tone names for which `pronounceable` is false, each once, in order of
// first appearance.
std::vector<std::string> unpronounceableWords(const CommandVocabulary& vocabulary,
                                              const std::function<bool(const std::string&)>& pronounceable);

// Each command phrase once, lower case, words separated by single spaces. A tone name that
// repeats a command or holds an unpronounceable word is left out.
std::vector<std::string> commandPhrases(const CommandVocabulary& vocabulary,
                                        const std::function<bool(const std::string&)>& pronounceable);

// The JSGF grammar of one spoken command: the wake name, then one of the command phrases.
std::string commandGrammar(const CommandVocabulary& vocabulary,
                           const std::function<bool(const std::string&)>& pronounceable);

}  // namespace ravo::voice
