#pragma once
// Whether the grammar's reading of a stretch of audio is a command spoken to the companion, judged
// from how well each part of that reading fits the sound, against a loop of free phones over the
// same frames.
//
// The grammar reads any speech as the name and a command. What tells a command from talk that
// merely held a syllable like the name is the shape of an address: a breath after the name, and
// silence after the command. Talk runs on through both, and the grammar has to call speech
// silence there, which fits the sound far worse than free phones do.
#include "speech_decoder.h"

#include <optional>
#include <string>
#include <vector>

namespace ravo::voice {

// Whether the reading has an address's shape at all (the name, a breath, words, a final silence):
// a cheap first look that needs no phone loop.
bool shapedLikeAnAddress(const Decoded& reading, const std::vector<std::string>& wakeWords);

// The words after the name when the reading is an address to the companion; nothing otherwise.
// `wakeWords` are the name's words, lower case.
std::optional<std::string> addressedCommand(const Decoded& reading, const Decoded& phones,
                                            const std::vector<std::string>& wakeWords);

}  // namespace ravo::voice
