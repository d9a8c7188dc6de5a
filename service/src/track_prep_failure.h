#pragma once
// The guitarist's sentence for a track track-prep could not prepare. Its failure line carries a
// message and nothing else: the converter's own failures in the ConversionFailure(message: "…")
// form, a library's failures in that library's words. Each of the converter's messages has its
// own sentence here; its limits message stands for three causes (channels, too short, too long
// once slowed), told apart by what the service reads of the source itself. Anything else gets a
// plain sentence: neither the line's form nor a library's text reaches the page.
#include "audio_summary.h"

#include <optional>
#include <string>
#include <string_view>

namespace ravo::service {

// Which of a song's tracks was being prepared, for the sentence to name it.
enum class PreparedTrack { backing, dry };

// `errors` is what track-prep wrote on standard error, `source` what the service reads of the
// file it was given (nothing when libsndfile cannot read it), `speed` the speed it was asked for.
std::string trackPrepFailureSentence(std::string_view errors, const std::optional<SoundFacts>& source, double speed,
                                     PreparedTrack track);

// The sentence for a preparation that failed without a cause the service can name.
std::string trackPreparationFailedSentence(PreparedTrack track);

// The slowest speed, in whole percent as the page shows speeds, at which a track of `seconds`
// lasts at most ten minutes once slowed; nothing when even full speed leaves it too long.
std::optional<int> slowestFittingPercent(double seconds);

}  // namespace ravo::service
