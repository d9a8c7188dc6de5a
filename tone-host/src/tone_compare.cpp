// "compare": renders one input through two saved tones, matches their levels, writes both, and
// puts back the tone that was loaded before.
#include "audio_output.h"
#include "host_failure.h"
#include "level_matching.h"
#include "render_input.h"
#include "tone_host.h"

#include "ravo/identifier.h"

#include "ravo/numbers.h"

#include <optional>

namespace ravo::tone {

namespace {
constexpr const char* kReconnectMessage =
    "Comparison failed and state restoration could not verify. Reconnect the host.";
constexpr const char* kMatchingDescription = "Whole-clip RMS, attenuation only; not perceptual LUFS normalization.";
constexpr int64_t kSampleRate = 48000;

// "before" describes the render as it came out of the plug-in, "after" the samples once scaled,
// and the linear gain is reported in decibels.
Json sideJson(const AudioStats& before, const AudioStats& after, double gain) {
  return Json{{"before", statsJson(before)}, {"after", statsJson(after)}, {"gain_db", decibels(gain)}};
}
}  // namespace

// Capturing, loading both tones and reading the input all happen before the first restore, so a
// bad request throws while the plug-in still holds its earlier tone. The request is taken by value
// because the coroutine's frame must keep it across suspensions.
Task<Json> ToneHost::compare(Json request) {
  ToneSnapshot previous = capture();
  ToneSnapshot a = load(member(request, "a"));
  ToneSnapshot b = load(member(request, "b"));
  std::shared_ptr<const platform::PcmBuffer> input = inputBuffer(request);

  Json result;
  std::optional<std::string> failure;
  try {
    co_await restore(std::move(a));
    RenderedAudio outA = render(input);
    co_await restore(std::move(b));
    RenderedAudio outB = render(input);

    const LevelMatch match = matchLevels(outA.stats, outB.stats);
    const std::vector<float> matchedA = scaled(outA.samples, match.gainA);
    const std::vector<float> matchedB = scaled(outB.samples, match.gainB);
    const std::string id = newIdentifier();
    writeAudio(audioFolder(), id + "-a", matchedA);
    writeAudio(audioFolder(), id + "-b", matchedB);

    // "state_restored" is filled in ahead of the fact: this object is returned only if the restore
    // further down succeeds at its first attempt.
    result = Json{
        {"comparison_id", id},
        {"a", sideJson(outA.stats, stats(matchedA), match.gainA)},
        {"b", sideJson(outB.stats, stats(matchedB), match.gainB)},
        {"frames", input->frameLength()},
        {"sample_rate", kSampleRate},
        {"same_input", true},
        {"matching", kMatchingDescription},
        {"state_restored", true},
        {"hardware_audio_started", false},
    };
  } catch (const std::exception& error) {
    // Only the text is kept, because C++ does not allow co_await inside a catch handler and the
    // restore must still run.
    failure = error.what();
  }

  // Put the earlier tone back, however the comparison went.
  std::optional<std::string> restoreError;
  try {
    // Passes a copy, since the retry below may need the snapshot again.
    co_await restore(previous);
  } catch (const std::exception& error) {
    restoreError = error.what();
  }
  if (failure) {
    if (restoreError) throw HostFailure(kReconnectMessage);
    throw HostFailure(*failure);
  }
  if (restoreError) {
    // A successful comparison gets one more attempt at putting the earlier tone back.
    bool restored = true;
    try {
      co_await restore(std::move(previous));
    } catch (const std::exception&) {
      restored = false;
    }
    // This path ends in an error even when the retry worked: the caller then gets the first
    // attempt's message, and the reconnect message if both failed.
    throw HostFailure(restored ? *restoreError : std::string(kReconnectMessage));
  }
  co_return result;
}

}  // namespace ravo::tone
