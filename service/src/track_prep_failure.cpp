#include "track_prep_failure.h"

#include "conversion_failure.h"
#include "render_loop.h"
#include "track_conversion.h"

#include <cmath>
#include <cstdio>

namespace ravo::service {

namespace {
namespace tp = ravo::trackprep;

// Each pattern's %s before "track" is the track's name below.
constexpr const char* kUnreadableMessage = "Ravo Tone cannot read the %s as audio. Use a WAV, AIFF or FLAC file.";
constexpr const char* kChannelsMessage =
    "The %s has %d channels; Ravo Tone takes mono or stereo tracks. Save it as mono or stereo and add it again.";
constexpr const char* kTooShortMessage =
    "The %s lasts only %.2f seconds; Ravo Tone needs at least half a second. Choose a longer track.";
constexpr const char* kTooLongAtSpeedMessage =
    "At %d %% this %s %s would last %s; Ravo Tone plays at most ten minutes. Choose %d %% or faster, or a shorter track.";
constexpr const char* kTooLongMessage =
    "This %s %s lasts longer than ten minutes, the most Ravo Tone plays. Choose a shorter track.";
constexpr const char* kDamagedAudioMessage =
    "The %s holds samples that are not numbers, so it cannot be slowed. Export it again and add the new file.";
constexpr const char* kSlowingFailedMessage = "Slowing the %s failed. Try again, or choose another speed.";
constexpr const char* kPreparationFailedMessage =
    "The %s could not be prepared. Try again; if it fails again, save it as WAV and add it anew.";
constexpr const char* kBackingName = "backing track";
constexpr const char* kDryName = "dry guitar track";

static_assert(tp::kShortestSourceSeconds == 0.5, "kTooShortMessage names the shortest track");
static_assert(tp::kLongestResultSeconds == 600.0, "the too-long sentences name the longest prepared track");

// Lengths in these sentences are whole seconds rounded up, so a track over the limit never reads
// as lasting exactly ten minutes; the millisecond allowed off keeps an exact length exact.
constexpr double kLengthTolerance = 0.001;

const char* nameOf(PreparedTrack track) { return track == PreparedTrack::dry ? kDryName : kBackingName; }

template <typename... Values>
std::string filled(const char* pattern, Values... values) {
  const int size = std::snprintf(nullptr, 0, pattern, values...);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, values...);
  return text;
}

// m:ss, as the page shows a track's length.
std::string minutesAndSeconds(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(std::max(seconds - kLengthTolerance, 0.0)));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

// The page shows a speed as its whole percent.
int percentOf(double speed) { return static_cast<int>(std::lround(speed * 100)); }

// Which of the limits the source breaks, in the order track-prep checks them.
std::string limitsSentence(const std::optional<SoundFacts>& source, double speed, PreparedTrack track) {
  if (!source) return trackPreparationFailedSentence(track);
  const char* name = nameOf(track);
  if (source->channels != 1 && source->channels != 2) return filled(kChannelsMessage, name, source->channels);
  if (source->seconds < tp::kShortestSourceSeconds) {
    // Rounded down, so a track just under half a second never reads as lasting 0.50 seconds.
    return filled(kTooShortMessage, name, std::floor(source->seconds * 100 + kLengthTolerance) / 100);
  }
  if (source->seconds / speed > tp::kLongestResultSeconds) {
    const std::string length = minutesAndSeconds(source->seconds);
    const auto fitting = slowestFittingPercent(source->seconds);
    if (!fitting) return filled(kTooLongMessage, length.c_str(), name);
    return filled(kTooLongAtSpeedMessage, percentOf(speed), length.c_str(), name,
                  minutesAndSeconds(source->seconds / speed).c_str(), *fitting);
  }
  return trackPreparationFailedSentence(track);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}
}  // namespace

std::optional<int> slowestFittingPercent(double seconds) {
  if (seconds > tp::kLongestResultSeconds) return std::nullopt;
  // The same division track-prep checks, for the speed the service would pass it.
  auto fits = [seconds](int percent) { return seconds / (percent / 100.0) <= tp::kLongestResultSeconds; };
  int percent = std::max(1, static_cast<int>(std::ceil(seconds / tp::kLongestResultSeconds * 100)));
  while (!fits(percent)) ++percent;
  while (percent > 1 && fits(percent - 1)) --percent;
  return percent;
}

std::string trackPreparationFailedSentence(PreparedTrack track) {
  return filled(kPreparationFailedMessage, nameOf(track));
}

std::string trackPrepFailureSentence(std::string_view errors, const std::optional<SoundFacts>& source, double speed,
                                     PreparedTrack track) {
  std::string_view line = trimmed(errors);
  if (line.substr(0, std::string_view(tp::kFailurePrefix).size()) == tp::kFailurePrefix) {
    line.remove_prefix(std::string_view(tp::kFailurePrefix).size());
  }
  if (line == tp::conversionFailure(tp::kSourceLimitsMessage)) return limitsSentence(source, speed, track);
  if (line == tp::conversionFailure(tp::kNonFiniteMessage)) return filled(kDamagedAudioMessage, nameOf(track));
  if (line == tp::conversionFailure(tp::kConversionFailedMessage)) return filled(kSlowingFailedMessage, nameOf(track));
  // A library's text: when the service cannot read the source either, that is the cause.
  if (!source) return filled(kUnreadableMessage, nameOf(track));
  return trackPreparationFailedSentence(track);
}

}  // namespace ravo::service
