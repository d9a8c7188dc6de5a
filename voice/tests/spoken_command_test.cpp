// The recognizer on speech from espeak-ng with the stand-in amp's guitar under it: wake-phrase
// commands are heard, guitar alone and ordinary talk do nothing.
#include "ravo/voice/command_recognizer.h"
#include "spoken_audio.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace ravo::voice::testing {
namespace {

const CommandVocabulary kVocabulary{"Riff", {"Clean", "Crunch"}};

struct Speaker {
  const char* voice;
  int wordsPerMinute;
};
constexpr Speaker kSpeakers[] = {{"en-us", 140}, {"en-us", 175}, {"en-gb", 140}, {"en-gb", 175}};

// Guitar under the voice sits 12 dB below it: the player's amp in the room, the microphone close.
constexpr double kGuitarUnderVoiceRms = kSpeechRms / 4;
// Each phrase is fed with 1 s of guitar before it and enough after it for the command to end.
constexpr double kLeadSeconds = 1.0;
constexpr double kSegmentSeconds = 4.5;
constexpr double kGuitarSeconds = 60;
// Nine commands in ten must be heard. The speech and the guitar are the same samples every run, so
// this is no lottery: a change that loses commands fails here.
constexpr double kRecognisedShare = 0.9;

// A stream of phrases, each over its own stretch of guitar; what the recognizer gives during each.
std::vector<std::vector<VoiceCommand>> commandsPerPhrase(const std::vector<Samples>& phrases, const Samples& guitar) {
  auto recognizer = CommandRecognizer::create({}, kVocabulary);
  EXPECT_TRUE(recognizer.has_value());
  std::vector<std::vector<VoiceCommand>> heard;
  if (!recognizer) return heard;
  const auto segment = static_cast<size_t>(kSegmentSeconds * double(kSamplesPerSecond));
  for (size_t i = 0; i < phrases.size(); ++i) {
    const size_t offset = (i * segment) % (guitar.size() - segment);
    const Samples bed(guitar.begin() + static_cast<std::ptrdiff_t>(offset),
                      guitar.begin() + static_cast<std::ptrdiff_t>(offset + segment));
    const Samples stream = mix(bed, phrases[i], static_cast<size_t>(kLeadSeconds * double(kSamplesPerSecond)));
    recognizer->feed(stream.data(), stream.size());
    heard.emplace_back();
    while (auto command = recognizer->takeCommand()) heard.back().push_back(*command);
  }
  return heard;
}

std::string describe(const std::vector<VoiceCommand>& commands) {
  std::string text;
  for (const VoiceCommand& command : commands) text += "[" + command.heard + "]";
  return text.empty() ? "nothing" : text;
}

TEST(SpokenCommands, WakePhraseCommandsOverGuitarAreRecognised) {
  struct Case {
    const char* said;
    CommandKind kind;
    int number = 0;
    const char* name = "";
  };
  const Case cases[] = {
      {"Riff, next tone", CommandKind::nextTone},
      {"Riff, previous tone", CommandKind::previousTone},
      {"Riff, tone three", CommandKind::toneNumber, 3},
      {"Riff, tone twelve", CommandKind::toneNumber, 12},
      {"Riff, tone seven", CommandKind::toneNumber, 7},
      {"Riff, tone twenty", CommandKind::toneNumber, 20},
      {"Riff, clean", CommandKind::toneNamed, 0, "Clean"},
      {"Riff, crunch", CommandKind::toneNamed, 0, "Crunch"},
      {"Riff, stop listening", CommandKind::stopListening},
      {"Riff, who are you", CommandKind::whoAreYou},
  };
  const Samples guitar = playGuitar(kGuitarSeconds, kGuitarUnderVoiceRms);
  size_t right = 0;
  size_t total = 0;
  for (const Speaker& speaker : kSpeakers) {
    std::vector<Samples> phrases;
    for (const Case& c : cases) phrases.push_back(speak(c.said, speaker.voice, speaker.wordsPerMinute));
    const auto heard = commandsPerPhrase(phrases, guitar);
    ASSERT_EQ(heard.size(), std::size(cases));
    size_t rightHere = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
      const Case& c = cases[i];
      const bool correct = heard[i].size() == 1 && heard[i][0].kind == c.kind && heard[i][0].toneNumber == c.number &&
                           heard[i][0].toneName == c.name;
      rightHere += correct ? 1 : 0;
      if (!correct) std::cout << "  " << speaker.voice << " " << speaker.wordsPerMinute << " wpm: \"" << c.said
                              << "\" gave " << describe(heard[i]) << "\n";
    }
    std::cout << speaker.voice << " at " << speaker.wordsPerMinute << " wpm: " << rightHere << " of "
              << std::size(cases) << " recognised\n";
    right += rightHere;
    total += std::size(cases);
  }
  EXPECT_GE(double(right), kRecognisedShare * double(total)) << right << " of " << total << " recognised";
}

// The listener hands over whatever the capture ring holds when it wakes, so the same sound comes
// in blocks of changing size; what is heard must not depend on where the blocks were cut.
TEST(SpokenCommands, TheSameSoundCutIntoOtherBlocksGivesTheSameReading) {
  const Samples guitar = playGuitar(6, kGuitarUnderVoiceRms);
  const Samples stream = mix(guitar, speak("Riff, next tone", "en-us", 140), kSamplesPerSecond);
  const auto readingIn = [&stream](const std::vector<size_t>& blockSizes) {
    auto recognizer = CommandRecognizer::create({}, kVocabulary);
    EXPECT_TRUE(recognizer.has_value());
    std::vector<VoiceCommand> heard;
    if (!recognizer) return heard;
    size_t done = 0;
    for (size_t turn = 0; done < stream.size(); ++turn) {
      const size_t block = std::min(blockSizes[turn % blockSizes.size()], stream.size() - done);
      recognizer->feed(stream.data() + done, block);
      done += block;
      while (auto command = recognizer->takeCommand()) heard.push_back(*command);
    }
    return heard;
  };
  const std::vector<VoiceCommand> whole = readingIn({stream.size()});
  ASSERT_EQ(whole.size(), 1u) << describe(whole);
  EXPECT_EQ(whole[0].kind, CommandKind::nextTone);
  const std::vector<std::vector<size_t>> cuts = {{320}, {1}, {317, 5, 960, 41}, {333, 287}};
  for (const std::vector<size_t>& sizes : cuts) {
    EXPECT_EQ(describe(readingIn(sizes)), describe(whole)) << "blocks starting " << sizes.front();
  }
}

TEST(SpokenCommands, GuitarAloneGivesNoCommand) {
  // Played at the level of the voice itself: a loud amp next to the microphone.
  const Samples guitar = playGuitar(kGuitarSeconds, kSpeechRms);
  ASSERT_NEAR(rmsOf(guitar), kSpeechRms, 0.01);
  auto recognizer = CommandRecognizer::create({}, kVocabulary);
  ASSERT_TRUE(recognizer.has_value());
  recognizer->feed(guitar.data(), guitar.size());
  std::vector<VoiceCommand> heard;
  while (auto command = recognizer->takeCommand()) heard.push_back(*command);
  EXPECT_TRUE(heard.empty()) << describe(heard);
}

TEST(SpokenCommands, OrdinaryTalkGivesNoCommand) {
  const char* sentences[] = {
      "I think we should try the chorus again",
      "Can you turn the volume down a little",
      "That solo was way too fast for me",
      "Let's take a short break and get some water",
      "The bridge sounds muddy with this amp",
      "If it rains tomorrow we can practice inside",
      "My fingers hurt after playing for an hour",
      "We should play it one more time slowly",
      "Did you tune the low string before we started",
      "Next week we record the whole song",
  };
  const Samples guitar = playGuitar(kGuitarSeconds, kGuitarUnderVoiceRms);
  for (const Speaker& speaker : kSpeakers) {
    std::vector<Samples> phrases;
    for (const char* sentence : sentences) phrases.push_back(speak(sentence, speaker.voice, speaker.wordsPerMinute));
    const auto heard = commandsPerPhrase(phrases, guitar);
    ASSERT_EQ(heard.size(), std::size(sentences));
    for (size_t i = 0; i < heard.size(); ++i) {
      EXPECT_TRUE(heard[i].empty()) << speaker.voice << " " << speaker.wordsPerMinute << " wpm: \"" << sentences[i]
                                    << "\" gave " << describe(heard[i]);
    }
  }
}

}  // namespace
}  // namespace ravo::voice::testing
