// parseCommandText: the one place words become a command.
#include "ravo/voice/command_parser.h"

#include "command_words.h"

#include <algorithm>

namespace ravo::voice {

namespace {

std::string joinWords(const std::vector<std::string>& words, size_t from = 0) {
  std::string text;
  for (size_t i = from; i < words.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += words[i];
  }
  return text;
}

VoiceCommand commandOf(CommandKind kind, const std::string& heard) {
  VoiceCommand command;
  command.kind = kind;
  command.heard = heard;
  return command;
}

}  // namespace

std::optional<VoiceCommand> parseCommandText(std::string_view text, const CommandVocabulary& vocabulary) {
  std::vector<std::string> words = splitWords(text);
  // The recognizer's grammar lets the wake name lead, and people type it out of habit.
  const std::vector<std::string> wake = splitWords(vocabulary.wakeName);
  if (!wake.empty() && words.size() > wake.size() && std::equal(wake.begin(), wake.end(), words.begin())) {
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(wake.size()));
  }
  const std::string heard = joinWords(words);
  if (heard.empty()) return std::nullopt;

  // Fixed phrases come before tone names: a tone called "next tone" cannot hide the command.
  if (heard == kNextTonePhrase) return commandOf(CommandKind::nextTone, heard);
  if (heard == kPreviousTonePhrase) return commandOf(CommandKind::previousTone, heard);
  if (heard == kStopListeningPhrase) return commandOf(CommandKind::stopListening, heard);
  if (heard == kWhoAreYouPhrase) return commandOf(CommandKind::whoAreYou, heard);
  if (words.size() == 2 && words[0] == kToneWord) {
    if (auto number = toneNumberFromWord(words[1])) {
      VoiceCommand command = commandOf(CommandKind::toneNumber, heard);
      command.toneNumber = *number;
      return command;
    }
  }
  for (const std::string& name : vocabulary.toneNames) {
    if (!splitWords(name).empty() && joinWords(splitWords(name)) == heard) {
      VoiceCommand command = commandOf(CommandKind::toneNamed, heard);
      command.toneName = name;
      return command;
    }
  }
  return std::nullopt;
}

}  // namespace ravo::voice
