/*
 * Turns a vocabulary into the phrase list and grammar the recognizer loads, and gathers the words
 * that keep tone names out of them. Names go through splitWords and are rejoined with single
 * spaces, the form parseCommandText also compares, so a phrase heard here matches there. All three
 * functions need the same `pronounceable` to agree with one another.
 */
#include "command_phrases.h"

#include "command_words.h"

#include <algorithm>

namespace ravo::voice {

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::vector<std::string> unpronounceableWords(const CommandVocabulary& vocabulary,
                                              const std::function<bool(const std::string&)>& pronounceable) {
  std::vector<std::string> unknown;
  for (const std::string& name : vocabulary.toneNames) {
    for (const std::string& word : splitWords(name)) {
      if (!pronounceable(word) && std::find(unknown.begin(), unknown.end(), word) == unknown.end()) {
        unknown.push_back(word);
      }
    }
  }
  return unknown;
}

std::vector<std::string> commandPhrases(const CommandVocabulary& vocabulary,
                                        const std::function<bool(const std::string&)>& pronounceable) {
  std::vector<std::string> commands = {kNextTonePhrase, kPreviousTonePhrase, kStopListeningPhrase, kWhoAreYouPhrase};
  for (const char* number : kNumberWords) commands.push_back(std::string(kToneWord) + " " + number);
  for (const std::string& name : vocabulary.toneNames) {
    const std::vector<std::string> words = splitWords(name);
    // all_of is true for no words, so without the empty check a name of punctuation alone would
    // add an empty phrase.
    if (words.empty() || !std::all_of(words.begin(), words.end(), pronounceable)) continue;
    const std::string phrase = joined(words);
    // "Clean" and "clean" give one phrase; the parser then answers with whichever name comes
    // first.
    if (std::find(commands.begin(), commands.end(), phrase) == commands.end()) commands.push_back(phrase);
  }
  return commands;
}

std::string commandGrammar(const CommandVocabulary& vocabulary,
                           const std::function<bool(const std::string&)>& pronounceable) {
  // The parentheses make the wake name lead every alternative; without them "|" would tie it to
  // the first phrase alone.
  std::string text = "#JSGF V1.0;\ngrammar command;\npublic <command> = " + joined(splitWords(vocabulary.wakeName)) + " ( ";
  const std::vector<std::string> phrases = commandPhrases(vocabulary, pronounceable);
  for (size_t i = 0; i < phrases.size(); ++i) text += (i == 0 ? "" : " | ") + phrases[i];
  return text + " );\n";
}

}  // namespace ravo::voice
