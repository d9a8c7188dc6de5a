/*
 * Turns a failure text from the song engine into the sentence the guitarist reads. The text is
 * compared whole with the engine's own message constants: one table passes a sentence through
 * unchanged, a second swaps it for advice on what to do, and a text in neither is logged and
 * answered with a general sentence. Songs hands this function to the engine connection when it
 * opens one.
 */
#include "song_engine_failure.h"

#include "audio_files.h"
#include "request_failures.h"
#include "song_plan.h"

#include <iostream>
#include <string_view>

namespace ravo::service {

namespace {
namespace se = ravo::song;

constexpr const char* kEngineBusyMessage = "The song engine is still busy with another request. Try again in a moment.";
constexpr const char* kSongNotLoadedMessage =
    "The song engine could not load this song. Try again; if it happens again, restart Ravo Tone.";
constexpr const char* kOutOfMemoryMessage = "There is not enough memory to load this song. Close other programs and try again.";
constexpr const char* kToneNotRestoredMessage =
    "A tone of this song could not be restored in the plug-in. Save the tone again in the studio, then try again.";
constexpr const char* kNotRenderedMessage = "The song could not be rendered. Try again; if it happens again, restart Ravo Tone.";
constexpr const char* kSongEngineFailedMessage =
    "The song engine could not finish this. Try again; if it happens again, restart Ravo Tone.";

// The engine's sentences that speak to the guitarist already, shown as they are.
constexpr const char* kShownAsTheyAre[] = {
    se::kStopFirstMessage,
    se::kPrepareFirstMessage,
    se::kPrepareAgainMessage,
    se::kSelectDeviceMessage,
    se::kSelectionRefusedMessage,
    se::kFormatUnavailableMessage,
    se::kFormatUnsupportedMessage,
    se::kInputChannelMessage,
    se::kTooLongMessage,
    se::kRangeMessage,
    se::kLoopMessage,
    se::kCountInMessage,
    se::kMonitorLevelMessage,
    se::kToneSlotMessage,
};

// One row of the table below: `engine` is compared with the incoming text, `shown` is what goes
// out in its place.
struct Reworded {
  const char* engine;
  const char* shown;
};
// The engine's sentences about its own insides, and what the guitarist reads instead. The
// session ones mean the engine refused the files the service wrote for the song.
constexpr Reworded kReworded[] = {
    {se::kBusyMessage, kEngineBusyMessage},
    {se::kUnsupportedMessage, kSongNotLoadedMessage},
    {se::kInvalidRequestMessage, kSongNotLoadedMessage},
    {se::kSessionMessage, kSongNotLoadedMessage},
    {se::kPlanMessage, kSongNotLoadedMessage},
    {se::kPlanNotJsonMessage, kSongNotLoadedMessage},
    {se::kSilenceMessage, kSongNotLoadedMessage},
    {se::kCueMessage, kSongNotLoadedMessage},
    {se::kBackingMessage, kSongNotLoadedMessage},
    {se::kPreparedAudioMessage, kSongNotLoadedMessage},
    {se::kTracksAlignMessage, kSongNotLoadedMessage},
    {se::kNoClockStageMessage, kSongNotLoadedMessage},
    {se::kUnitUnavailableMessage, kSongNotLoadedMessage},
    {se::kAllocateMessage, kOutOfMemoryMessage},
    {se::kValueInvalidMessage, kToneNotRestoredMessage},
    {se::kReadbackMessage, kToneNotRestoredMessage},
    {se::kRendererUnavailableMessage, kNotRenderedMessage},
    {se::kRenderFailedMessage, kNotRenderedMessage},
    {se::kSongUnavailableMessage, kNotRenderedMessage},
};
}  // namespace

// Compares characters, not addresses, and needs the whole text to be equal. A sentence with even
// one added word falls through to the general answer, so a new engine message needs a row in one
// of the two tables to be shown as anything more exact.
std::string songEngineFailureSentence(const std::string& engineText) {
  for (const char* sentence : kShownAsTheyAre) {
    if (engineText == sentence) return engineText;
  }
  // Reached only when the first table had no match, so a sentence listed in both would go out
  // unchanged.
  for (const auto& [engine, shown] : kReworded) {
    if (engineText == engine) return shown;
  }
  // The returned sentence no longer holds the engine's text, so this line keeps it for diagnosis.
  std::cerr << "RavoToneService: the song engine failed: " << engineText << std::endl;
  return kSongEngineFailedMessage;
}

}  // namespace ravo::service
