#pragma once
// The word level shared by the parser and the grammar: how text splits into words and how the
// numbers of "tone N" are spelled, so the two cannot drift apart.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravo/voice/voice_command.h"

namespace ravo::voice {

// Lower-case words of `text`: runs of ASCII letters, digits and apostrophes; everything else
// separates them.
std::vector<std::string> splitWords(std::string_view text);

// "one" … "twenty", index 0 holding "one".
extern const std::array<const char*, kHighestToneNumber> kNumberWords;

// 1 to kHighestToneNumber from a number word or from digits; nothing otherwise.
std::optional<int> toneNumberFromWord(std::string_view word);

// The fixed command phrases, as the grammar offers them and the parser matches them.
inline constexpr const char* kNextTonePhrase = "next tone";
inline constexpr const char* kPreviousTonePhrase = "previous tone";
inline constexpr const char* kToneWord = "tone";
inline constexpr const char* kStopListeningPhrase = "stop listening";
inline constexpr const char* kWhoAreYouPhrase = "who are you";

}  // namespace ravo::voice
