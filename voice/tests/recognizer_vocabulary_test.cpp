// The recognizer's words: names the dictionary lacks, a wake name it cannot say, a changed list.
#include "ravo/voice/command_recognizer.h"
#include "spoken_audio.h"

#include <gtest/gtest.h>

namespace ravo::voice {
namespace {

constexpr const char* kWakeNameUnknown = "The companion's name cannot be pronounced; choose another name.";
constexpr const char* kModelUnreadable = "The speech model could not be loaded.";

// Names are split into words and lower-cased: of "Djentlemen Lead" only the first word comes back,
// as "djentlemen". An unknown tone word does not make create fail.
TEST(RecognizerVocabulary, ReportsToneWordsTheDictionaryLacks) {
  auto recognizer = CommandRecognizer::create({}, {"Riff", {"Clean", "Djentlemen Lead", "Shimmer"}});
  ASSERT_TRUE(recognizer.has_value());
  EXPECT_EQ(recognizer->unknownWords(), std::vector<std::string>{"djentlemen"});

  // A new vocabulary replaces the old one, so the list of unknown words must empty and not keep
  // "djentlemen".
  ASSERT_TRUE(recognizer->setVocabulary({"Riff", {"Clean", "Crunch"}}));
  EXPECT_TRUE(recognizer->unknownWords().empty());
}

TEST(RecognizerVocabulary, WakeNameWithoutPronunciationIsRefused) {
  std::string error;
  EXPECT_FALSE(CommandRecognizer::create({}, {"Zqxvort", {}}, &error).has_value());
  EXPECT_EQ(error, kWakeNameUnknown);
  // A name of spaces alone holds no word to pronounce and gets the same refusal as an unknown one.
  EXPECT_FALSE(CommandRecognizer::create({}, {"  ", {}}, &error).has_value());
  EXPECT_EQ(error, kWakeNameUnknown);

  // The unknown tone word serves as a marker: had the refused call below taken over even its tone
  // list, {"Clean"} would leave unknownWords() empty.
  auto recognizer = CommandRecognizer::create({}, {"Riff", {"Djentlemen"}});
  ASSERT_TRUE(recognizer.has_value());
  EXPECT_FALSE(recognizer->setVocabulary({"Zqxvort", {"Clean"}}, &error));
  EXPECT_EQ(error, kWakeNameUnknown);
  // The old words stay in force.
  EXPECT_EQ(recognizer->unknownWords(), std::vector<std::string>{"djentlemen"});
}

TEST(RecognizerVocabulary, MissingModelIsRefused) {
  std::string error;
  // Only the acoustic model path is changed, so the other fields keep their defaults and the
  // refusal comes from that path.
  SpeechModel model;
  model.acousticModel = "/nonexistent/en-us";
  EXPECT_FALSE(CommandRecognizer::create(model, {}, &error).has_value());
  EXPECT_EQ(error, kModelUnreadable);
}

TEST(RecognizerVocabulary, SilenceAndQuietGiveNothing) {
  auto recognizer = CommandRecognizer::create({}, {});
  ASSERT_TRUE(recognizer.has_value());
  const testing::Samples silence = testing::quiet(5);
  recognizer->feed(silence.data(), silence.size());
  EXPECT_FALSE(recognizer->takeCommand().has_value());
  EXPECT_FALSE(recognizer->hearingCommand());
}

}  // namespace
}  // namespace ravo::voice
