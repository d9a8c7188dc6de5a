#include "command_verification.h"

#include <algorithm>

namespace ravo::voice {

namespace {

// The breath after the name: at least 50 ms (five 10 ms frames).
constexpr int kShortestBreathFrames = 5;
// How much worse than the best fitting sound, per frame, a stretch the grammar calls silence may
// fit (in PocketSphinx's log units): real pauses under guitar stay within about 20, speech read
// as silence falls to 40 and below.
constexpr double kBreathFit = -40;
constexpr double kSilenceFit = -30;
// A silence between two words of the command shorter than this (0.1 s) is the speaker's own
// articulation, not a pause, and says nothing about whether the words were talk.
constexpr int kShortestPauseFrames = 10;


// "next(2)" is the dictionary's second pronunciation of "next".
std::string plainWord(const std::string& word) { return word.substr(0, word.find('(')); }

// Acoustic score per frame: how much worse than the best the model can say the segment fits.
double fitOf(const Segment& part) {
  const int frames = part.frames();
  return frames > 0 ? double(part.acousticScore) / frames : 0;
}

// Where the name's last word is in the reading; the size when it is not there.
size_t nameIn(const std::vector<Segment>& parts, const std::vector<std::string>& wakeWords) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!isSilence(parts[i]) && plainWord(parts[i].word) == wakeWords.back()) return i;
  }
  return parts.size();
}

}  // namespace

std::optional<std::string> addressedWords(const std::vector<Segment>& reading,
                                          const std::vector<std::string>& wakeWords, int endingFrames) {
  const size_t name = nameIn(reading, wakeWords);
  if (name + 2 >= reading.size()) return std::nullopt;
  const Segment& breath = reading[name + 1];
  if (!isSilence(breath) || breath.frames() < kShortestBreathFrames) return std::nullopt;
  size_t ending = reading.size();
  while (ending > name + 2 && isSilence(reading[ending - 1])) --ending;
  if (ending == reading.size() || reading.back().lastFrame - reading[ending].firstFrame + 1 < endingFrames) {
    return std::nullopt;
  }
  std::string words;
  for (size_t i = name + 2; i < ending; ++i) {
    if (!isSilence(reading[i])) words += (words.empty() ? "" : " ") + plainWord(reading[i].word);
  }
  if (words.empty()) return std::nullopt;
  return words;
}

std::optional<Segment> lastNameWord(const std::vector<Segment>& reading, const std::vector<std::string>& wakeWords) {
  const size_t name = nameIn(reading, wakeWords);
  if (name == reading.size()) return std::nullopt;
  return reading[name];
}

bool isSilence(const Segment& part) {
  return !part.word.empty() && (part.word[0] == '<' || part.word[0] == '[');
}

int lastWordEnd(const std::vector<Segment>& reading) {
  for (auto part = reading.rbegin(); part != reading.rend(); ++part) {
    if (!isSilence(*part)) return part->lastFrame;
  }
  return -1;
}

bool silencesFit(const std::vector<Segment>& reading, const std::vector<std::string>& wakeWords) {
  const size_t name = nameIn(reading, wakeWords);
  if (name + 1 >= reading.size() || fitOf(reading[name + 1]) < kBreathFit) return false;
  for (size_t i = name + 2; i < reading.size(); ++i) {
    const Segment& part = reading[i];
    const bool between = i + 1 < reading.size() && part.frames() < kShortestPauseFrames;
    if (isSilence(part) && !between && fitOf(part) < kSilenceFit) return false;
  }
  return true;
}

}  // namespace ravo::voice
