#pragma once
// The guitarist's sentence for a song-engine failure. The engine answers a failed request with
// its own sentence, or with a library's text it passes on (an audio file's, the platform's, an
// exception's). Its own sentences are known by their constants: most reach the page as they
// are, and those that speak of the engine's insides get a sentence here that says what failed
// and what to do. Any other text gets a general sentence; the text itself is for the log.
#include <string>

namespace ravo::service {

std::string songEngineFailureSentence(const std::string& engineText);

}  // namespace ravo::service
