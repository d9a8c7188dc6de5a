// Typed commands: the same parser the recognizer's words go through.
#include "ravo/voice/command_parser.h"

#include <gtest/gtest.h>

#include <optional>

namespace ravo::voice {
namespace {

// The last tone is named like a fixed command on purpose, so that a case below can show the
// command winning.
const CommandVocabulary kVocabulary{"Riff", {"Clean", "Crunch", "Djentlemen Lead", "Next Tone"}};

// What a parsed command should hold. A number is set only for "tone N" and a name only for a named
// tone; otherwise they keep 0 and "". The name has the vocabulary's spelling while heard has the
// lower-case words without the wake name: "Riff, crunch" gives "Crunch" and "crunch".
struct Expected {
  CommandKind kind;
  int number = 0;
  const char* name = "";
  const char* heard = "";
};

// Accepted texts vary in case, spacing, punctuation and an optional wake name. The refused ones
// show that the whole text has to match: "next tone please" has a word too many and "djentlemen"
// is only part of a name. Numbers must be one word from 1 to 20, so "tone 0" and "tone 21" are out
// of range, and "tone 3.5" fails because the dot splits it into "3" and "5".
TEST(CommandParser, TypedCommands) {
  const std::pair<const char*, std::optional<Expected>> cases[] = {
      {"next tone", Expected{CommandKind::nextTone, 0, "", "next tone"}},
      {"Next Tone!", Expected{CommandKind::nextTone, 0, "", "next tone"}},
      {"  previous   tone ", Expected{CommandKind::previousTone, 0, "", "previous tone"}},
      {"tone 3", Expected{CommandKind::toneNumber, 3, "", "tone 3"}},
      {"tone three", Expected{CommandKind::toneNumber, 3, "", "tone three"}},
      {"TONE Twenty", Expected{CommandKind::toneNumber, 20, "", "tone twenty"}},
      {"tone 1", Expected{CommandKind::toneNumber, 1, "", "tone 1"}},
      {"tone 20", Expected{CommandKind::toneNumber, 20, "", "tone 20"}},
      {"stop listening", Expected{CommandKind::stopListening, 0, "", "stop listening"}},
      {"Who are you?", Expected{CommandKind::whoAreYou, 0, "", "who are you"}},
      {"clean", Expected{CommandKind::toneNamed, 0, "Clean", "clean"}},
      {"CRUNCH", Expected{CommandKind::toneNamed, 0, "Crunch", "crunch"}},
      {"djentlemen lead", Expected{CommandKind::toneNamed, 0, "Djentlemen Lead", "djentlemen lead"}},
      {"Riff, crunch", Expected{CommandKind::toneNamed, 0, "Crunch", "crunch"}},
      {"riff next tone", Expected{CommandKind::nextTone, 0, "", "next tone"}},
      // A tone called like a command cannot take the command's place.
      {"Next tone", Expected{CommandKind::nextTone, 0, "", "next tone"}},
      {"", std::nullopt},
      {"riff", std::nullopt},
      {"tone", std::nullopt},
      {"tone 0", std::nullopt},
      {"tone 21", std::nullopt},
      {"tone twenty one", std::nullopt},
      {"tone 3.5", std::nullopt},
      {"tone minus three", std::nullopt},
      {"tone 03x", std::nullopt},
      {"next", std::nullopt},
      {"next tone please", std::nullopt},
      {"play the clean tone", std::nullopt},
      {"distortion", std::nullopt},
      {"djentlemen", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto command = parseCommandText(text, kVocabulary);
    // A mismatch here ends the test, so past the next line both optionals are known to hold a
    // value and can be dereferenced.
    ASSERT_EQ(command.has_value(), expected.has_value()) << '"' << text << '"';
    if (!command) continue;
    EXPECT_EQ(command->kind, expected->kind) << text;
    EXPECT_EQ(command->toneNumber, expected->number) << text;
    EXPECT_EQ(command->toneName, expected->name) << text;
    EXPECT_EQ(command->heard, expected->heard) << text;
  }
}

// The words are spelled out again rather than taken from kNumberWords, so that a slip in that
// table shows up here.
TEST(CommandParser, EveryNumberWordUpToTwenty) {
  const char* words[] = {"one",    "two",     "three",   "four",      "five",     "six",      "seven",
                         "eight",  "nine",    "ten",     "eleven",    "twelve",   "thirteen", "fourteen",
                         "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
  // words[n - 1] needs an entry for each number up to kHighestToneNumber; raising that constant
  // means extending the list.
  for (int n = 1; n <= kHighestToneNumber; ++n) {
    for (const std::string& said : {std::string("tone ") + words[n - 1], "tone " + std::to_string(n)}) {
      const auto command = parseCommandText(said, kVocabulary);
      ASSERT_TRUE(command.has_value()) << said;
      EXPECT_EQ(command->kind, CommandKind::toneNumber) << said;
      EXPECT_EQ(command->toneNumber, n) << said;
    }
  }
}

// The wake name comes from the vocabulary and may have several words. Once it is "Echo Bot",
// "riff" is just an extra word in front of "clean", and the text matches nothing.
TEST(CommandParser, AnotherWakeNameIsStrippedNotRiff) {
  const CommandVocabulary named{"Echo Bot", {"Clean"}};
  EXPECT_EQ(parseCommandText("echo bot, clean", named)->toneName, "Clean");
  EXPECT_FALSE(parseCommandText("riff, clean", named).has_value());
}

}  // namespace
}  // namespace ravo::voice
