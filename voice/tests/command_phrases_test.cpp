// The phrases the recognizer listens for, and the words it cannot say.
#include "command_phrases.h"

#include <gtest/gtest.h>

#include <set>

namespace ravo::voice {
namespace {

// A stand-in dictionary: every word but the invented ones.
bool knownWord(const std::string& word) {
  // The digit "2" counts as unknown too, so a tone name such as "Lead 2" cannot be said.
  static const std::set<std::string> invented = {"djentlemen", "fuzzotron", "2"};
  return invented.count(word) == 0;
}

TEST(CommandPhrases, CommandsNumbersAndSayableToneNames) {
  // One unknown word drops a whole name, as in "Djentlemen Lead" and "Lead 2". The double space in
  // "Bright  Crunch" shrinks to one, and "clean" and "Next Tone" add nothing because those phrases
  // are already listed.
  const CommandVocabulary vocabulary{"Riff", {"Clean", "Djentlemen Lead", "Bright  Crunch", "Lead 2", "clean", "Next Tone"}};
  const std::vector<std::string> phrases = commandPhrases(vocabulary, knownWord);
  std::vector<std::string> expected = {"next tone", "previous tone", "stop listening", "who are you"};
  for (const char* number : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
                             "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
                             "nineteen", "twenty"}) {
    expected.push_back(std::string("tone ") + number);
  }
  expected.push_back("clean");
  expected.push_back("bright crunch");
  // Order counts as well: fixed commands, then numbers, then tone names as the vocabulary lists
  // them.
  EXPECT_EQ(phrases, expected);
}

TEST(CommandPhrases, GrammarNeedsTheWakeNameBeforeOneCommand) {
  const std::string grammar = commandGrammar(CommandVocabulary{"Hey  Riff", {"Clean"}}, knownWord);
  // Searching backwards from position 0 can match only at the start, so this checks the grammar's
  // prefix.
  EXPECT_EQ(grammar.rfind("#JSGF V1.0;\ngrammar command;\npublic <command> = hey riff ( next tone | previous tone | ", 0), 0u)
      << grammar;
  EXPECT_NE(grammar.find(" | tone twenty | clean );\n"), std::string::npos) << grammar;
}

TEST(CommandPhrases, UnpronounceableWordsOncePerWord) {
  // Words come back in lower case in order of first appearance, so "DJENTLEMEN" after "Djentlemen"
  // adds no second entry.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"Clean", "Crunch"}, {}},
      {{"Djentlemen Lead"}, {"djentlemen"}},
      {{"Djentlemen", "DJENTLEMEN crunch", "Fuzzotron 2"}, {"djentlemen", "fuzzotron", "2"}},
      {{}, {}},
  };
  for (const auto& [names, unknown] : cases) {
    EXPECT_EQ(unpronounceableWords(CommandVocabulary{"Riff", names}, knownWord), unknown);
  }
}

}  // namespace
}  // namespace ravo::voice
