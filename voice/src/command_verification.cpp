#include "command_verification.h"

#include <algorithm>

namespace ravo::voice {

namespace {

// The breath after the name: at least 50 ms (five 10 ms frames).
constexpr int kShortestBreathFrames = 5;
// How much worse than free phones, per frame, a stretch the grammar calls silence may fit (in
// PocketSphinx's log units): real pauses under guitar stay within about 20, speech read as
// silence falls to 40 and below.
constexpr double kBreathFit = -40;
constexpr double kSilenceFit = -30;

bool isSilence(const std::string& word) { return !word.empty() && (word[0] == '<' || word[0] == '['); }

// "next(2)" is the dictionary's second pronunciation of "next".
std::string plainWord(const std::string& word) { return word.substr(0, word.find('(')); }

// Acoustic score per frame of `part` against the phone loop's over the same frames.
double fitOf(const Segment& part, const Decoded& phones) {
  long long phoneScore = 0;
  for (const Segment& phone : phones.segments) {
    const int overlap = std::min(phone.lastFrame, part.lastFrame) - std::max(phone.firstFrame, part.firstFrame) + 1;
    const int length = phone.lastFrame - phone.firstFrame + 1;
    if (overlap > 0 && length > 0) phoneScore += static_cast<long long>(phone.acousticScore) * overlap / length;
  }
  const int frames = part.lastFrame - part.firstFrame + 1;
  return frames > 0 ? double(part.acousticScore - phoneScore) / frames : 0;
}

}  // namespace

namespace {

// Where the name's last word is in the reading; the size when it is not there.
size_t nameIn(const std::vector<Segment>& parts, const std::vector<std::string>& wakeWords) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!isSilence(parts[i].word) && plainWord(parts[i].word) == wakeWords.back()) return i;
  }
  return parts.size();
}

}  // namespace

bool shapedLikeAnAddress(const Decoded& reading, const std::vector<std::string>& wakeWords) {
  const std::vector<Segment>& parts = reading.segments;
  const size_t name = nameIn(parts, wakeWords);
  if (name + 2 >= parts.size()) return false;
  const Segment& breath = parts[name + 1];
  return isSilence(breath.word) && breath.lastFrame - breath.firstFrame + 1 >= kShortestBreathFrames &&
         isSilence(parts.back().word);
}

std::optional<std::string> addressedCommand(const Decoded& reading, const Decoded& phones,
                                            const std::vector<std::string>& wakeWords) {
  if (!shapedLikeAnAddress(reading, wakeWords)) return std::nullopt;
  const std::vector<Segment>& parts = reading.segments;
  const size_t name = nameIn(parts, wakeWords);
  // The breath after the name, and every silence after the command's first word, must be silence.
  if (fitOf(parts[name + 1], phones) < kBreathFit) return std::nullopt;
  std::string command;
  for (size_t i = name + 2; i < parts.size(); ++i) {
    if (isSilence(parts[i].word)) {
      if (fitOf(parts[i], phones) < kSilenceFit) return std::nullopt;
      continue;
    }
    command += (command.empty() ? "" : " ") + plainWord(parts[i].word);
  }
  if (command.empty()) return std::nullopt;
  return command;
}

}  // namespace ravo::voice
