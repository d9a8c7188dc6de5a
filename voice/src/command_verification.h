#pragma once
// Whether the grammar's reading of the audio so far is a finished command spoken to the companion,
// judged from its shape and from how well its silences fit the sound.
//
// The grammar reads any speech as the name and a command. What tells a command from talk that
// merely held a syllable like the name is the shape of an address: a breath after the name, and
// silence after the command. Talk runs on through both, and the grammar has to call speech
// silence there, which fits the sound far worse than the sounds of speech would.
#include "speech_decoder.h"

#include <optional>
#include <string>
#include <vector>

namespace ravo::voice {

// The words after the name when the reading has an address's shape: the name, a breath, words,
// and at least `endingFrames` of silence after them. `wakeWords` are the name's words, lower case.
std::optional<std::string> addressedWords(const std::vector<Segment>& reading,
                                          const std::vector<std::string>& wakeWords, int endingFrames);

// The last word of the name in the reading; nothing when the reading has not reached it.
std::optional<Segment> lastNameWord(const std::vector<Segment>& reading, const std::vector<std::string>& wakeWords);

// Whether a segment is a silence or a filler ("<sil>", "[NOISE]") rather than a word.
bool isSilence(const Segment& part);

// The last frame of the last word of the reading (not a silence); -1 when it has none.
int lastWordEnd(const std::vector<Segment>& reading);

// Whether the breath after the name and every pause after the command's first word fit the sound
// as silence. Call only on a reading that addressedWords() accepted.
bool silencesFit(const std::vector<Segment>& reading, const std::vector<std::string>& wakeWords);

}  // namespace ravo::voice
