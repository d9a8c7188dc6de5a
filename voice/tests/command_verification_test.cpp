// What makes a reading an address to the companion: its shape (the name, a breath, the command, a
// pause), and silences that fit the sound as silence.
#include "command_verification.h"

#include <gtest/gtest.h>

#include <optional>

namespace ravo::voice {
namespace {

const std::vector<std::string> kWake = {"riff"};

// A reading laid end to end from (word, frames, acoustic score per frame).
struct Part {
  const char* word;
  int frames;
  // Zero means the word fits as well as the model's best sound, which suits cases that look only
  // at shape.
  int scorePerFrame = 0;
};
// Readings start at frame 300 by default because real segments count frames from the decoder's
// first utterance, so the code under test may not assume zero.
std::vector<Segment> laidOut(const std::vector<Part>& parts, int firstFrame = 300) {
  std::vector<Segment> reading;
  for (const Part& part : parts) {
    // The last frame is inclusive: 30 frames from 300 end at 329. The score is a total, as in a
    // decoded segment, so -45 over 20 frames is stored as -900 and divided back when judged.
    reading.push_back({part.word, firstFrame, firstFrame + part.frames - 1, part.scorePerFrame * part.frames});
    firstFrame += part.frames;
  }
  return reading;
}

TEST(CommandVerification, AnAddressHasTheNameABreathWordsAndAPause) {
  struct Case {
    const char* what;
    std::vector<Part> reading;
    std::optional<std::string> words;
  };
  // With 20 ending frames required, a closing silence of 20 passes and one of 19 does not.
  // Silences in a row add up, so 8 and 14 make 22 and pass. The breath needs 5 frames: 6 is
  // enough, 4 is not.
  const Case cases[] = {
      {"a command", {{"<sil>", 90}, {"riff", 30}, {"<sil>", 25}, {"next(2)", 30}, {"tone", 30}, {"<sil>", 20}},
       "next tone"},
      {"talk before the name does not matter", {{"[NOISE]", 40}, {"riff", 30}, {"<sil>", 6}, {"clean", 40}, {"<sil>", 25}},
       "clean"},
      {"a short pause inside the command", {{"riff", 30}, {"<sil>", 20}, {"who", 20}, {"<sil>", 4}, {"are", 10},
                                            {"you", 15}, {"<sil>", 22}},
       "who are you"},
      {"the pause after the command has several parts", {{"riff", 30}, {"<sil>", 20}, {"crunch", 40}, {"<sil>", 8},
                                                         {"[NOISE]", 14}},
       "crunch"},
      {"no breath after the name", {{"riff", 30}, {"tone", 30}, {"three", 30}, {"<sil>", 30}}, std::nullopt},
      {"a breath too short to be one", {{"riff", 30}, {"<sil>", 4}, {"tone", 30}, {"three", 30}, {"<sil>", 30}},
       std::nullopt},
      {"the speaker has not paused yet", {{"riff", 30}, {"<sil>", 20}, {"tone", 30}, {"three", 30}, {"<sil>", 19}},
       std::nullopt},
      {"still speaking", {{"riff", 30}, {"<sil>", 20}, {"tone", 30}, {"three", 30}}, std::nullopt},
      {"nothing after the breath", {{"riff", 30}, {"<sil>", 60}}, std::nullopt},
      {"no name", {{"<sil>", 30}, {"tone", 30}, {"<sil>", 20}, {"three", 30}, {"<sil>", 30}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addressedWords(laidOut(c.reading), kWake, 20), c.words) << c.what;
  }
}

// The breath may fall to -40 per frame and later silences to -30, so -45 fails as a breath and -35
// fails as a pause or an ending. An inner pause under 10 frames is not judged, which is why 6
// frames at -60 still pass.
TEST(CommandVerification, SilencesMustSoundLikeSilence) {
  // Each silence is judged by its score per frame: how much worse it fits than the best sound the
  // model has for those frames.
  struct Case {
    const char* what;
    int breath;
    int innerPause;
    int innerPauseFrames;
    int ending;
    bool fits;
  };
  const Case cases[] = {
      {"real pauses", -15, -20, 12, -10, true},
      {"talk read as the breath", -45, -20, 12, -10, false},
      {"talk read as a pause between the words", -15, -35, 12, -10, false},
      {"a pause too short to judge", -15, -60, 6, -10, true},
      {"talk read as the pause after the command", -15, -20, 12, -35, false},
  };
  for (const Case& c : cases) {
    // "listening" takes what the inner pause leaves of 50 frames, so the closing silence starts at
    // the same frame in each case.
    const std::vector<Segment> reading = laidOut({{"<sil>", 50},
                                                  {"riff", 30, -5},
                                                  {"<sil>", 20, c.breath},
                                                  {"stop", 25, -20},
                                                  {"<sil>", c.innerPauseFrames, c.innerPause},
                                                  {"listening", 50 - c.innerPauseFrames, -20},
                                                  {"<sil>", 25, c.ending}});
    // silencesFit() expects a reading that addressedWords() has accepted, so the shape is checked
    // first.
    ASSERT_TRUE(addressedWords(reading, kWake, 20).has_value()) << c.what;
    EXPECT_EQ(silencesFit(reading, kWake), c.fits) << c.what;
  }
}

TEST(CommandVerification, WhereTheNameAndTheLastWordAre) {
  const std::vector<Segment> reading = laidOut({{"<sil>", 15}, {"riff", 30}, {"<sil>", 20}, {"clean", 40}, {"<sil>", 10}, {"[NOISE]", 5}}, 0);
  // The parts cover frames 0-14, 15-44, 45-64, 65-104, 105-114 and 115-119. The two silent ones at
  // the end are skipped, which leaves the end of "clean".
  EXPECT_EQ(lastWordEnd(reading), 104);
  ASSERT_TRUE(lastNameWord(reading, kWake).has_value());
  EXPECT_EQ(lastNameWord(reading, kWake)->firstFrame, 15);
  EXPECT_EQ(lastNameWord(reading, kWake)->lastFrame, 44);
  // A two-word name is found by its last word.
  EXPECT_EQ(lastNameWord(laidOut({{"amp", 20}, {"buddy", 30}, {"<sil>", 20}}, 0), {"amp", "buddy"})->firstFrame, 20);

  // With nothing but silence there is no word to find, so one function returns -1 and the other an
  // empty optional.
  const std::vector<Segment> silence = laidOut({{"<sil>", 30}}, 0);
  EXPECT_EQ(lastWordEnd(silence), -1);
  EXPECT_FALSE(lastNameWord(silence, kWake).has_value());
}

}  // namespace
}  // namespace ravo::voice
