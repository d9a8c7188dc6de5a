#pragma once
// Test audio for the recognizer at its 16 kHz: phrases spoken by espeak-ng, guitar played
// through the stand-in amp plug-in by the real tone-host program, and the two mixed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ravo::voice::testing {

using Samples = std::vector<int16_t>;

inline constexpr size_t kSamplesPerSecond = 16000;

// Speech sits at an RMS of 0.1 (-20 dBFS) over its voiced part: a close microphone.
inline constexpr double kSpeechRms = 0.1;

// `text` spoken by espeak-ng with `voice` ("en-us", "en-gb", …) at `wordsPerMinute`, at
// kSpeechRms, without the synthesizer's trailing silence. Throws when espeak-ng fails.
Samples speak(const std::string& text, const std::string& voice, int wordsPerMinute);

// `seconds` of plucked-string strumming and picking (a different part for each `part`), played
// through the stand-in amp by tone-host and scaled to an RMS of `rms`. Throws when the program
// fails.
Samples playGuitar(double seconds, double rms);

// Silence.
Samples quiet(double seconds);

// `voice` laid over `guitar` starting at `at`; sums are clipped to 16 bits.
Samples mix(const Samples& guitar, const Samples& voice, size_t at);

// Index of the sample after the last one louder than -40 dBFS: the end of the spoken words.
size_t endOfSound(const Samples& samples);

double rmsOf(const Samples& samples);

}  // namespace ravo::voice::testing
