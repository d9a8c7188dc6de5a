#pragma once
// The song engine's own sentences for a request it refuses or cannot carry out. They are kept
// together here, not beside the code that raises each one, so that the service running the
// engine can tell them from a library's text the engine passes on (an audio file's, the
// platform's): the service shows the guitarist the engine's sentences, and a sentence of its own
// for anything else.

namespace ravo::song {

// Any request.
inline constexpr const char* kBusyMessage = "Song engine busy.";
inline constexpr const char* kUnsupportedMessage = "Unsupported song operation.";
inline constexpr const char* kInvalidRequestMessage = "Invalid song request.";

// "prepare".
inline constexpr const char* kStopFirstMessage = "Stop playback before preparing another session.";
inline constexpr const char* kSessionMessage = "Invalid session identifier.";
inline constexpr const char* kAllocateMessage = "Cannot allocate song buffers.";
inline constexpr const char* kBackingMessage = "Invalid backing audio.";
inline constexpr const char* kTracksAlignMessage = "Dry and backing tracks must align.";
inline constexpr const char* kNoClockStageMessage = "Native clock stage unavailable.";
inline constexpr const char* kUnitUnavailableMessage = "Audio Unit unavailable.";
inline constexpr const char* kValueInvalidMessage = "Tone state value is invalid.";
inline constexpr const char* kReadbackMessage = "Prepared tone readback failed.";

// The playback fields of "render" and "start".
inline constexpr const char* kPrepareFirstMessage = "Prepare a song first.";
inline constexpr const char* kRangeMessage = "Invalid song range.";
inline constexpr const char* kLoopMessage = "Invalid bounded loop.";
inline constexpr const char* kCountInMessage = "Invalid count-in.";
inline constexpr const char* kInputChannelMessage = "Choose input channel 1 or 2.";
inline constexpr const char* kTooLongMessage = "Song range and count-in exceed ten minutes.";

// "render".
inline constexpr const char* kRendererUnavailableMessage = "Offline renderer is unavailable.";
inline constexpr const char* kRenderFailedMessage = "Song rendering failed.";
inline constexpr const char* kSongUnavailableMessage = "Song unavailable.";

// "start".
inline constexpr const char* kSelectDeviceMessage =
    "Scan and select an available Mac audio interface, then explicitly start audio.";
inline constexpr const char* kPrepareAgainMessage = "Prepare the session again before hardware playback.";
inline constexpr const char* kSelectionRefusedMessage = "Could not select that audio interface. Prepare the session again.";
inline constexpr const char* kFormatUnavailableMessage =
    "Audio device format is unavailable. Check its driver and input permission.";
inline constexpr const char* kFormatUnsupportedMessage = "Audio device format is unsupported.";

// "monitor" and "tone".
inline constexpr const char* kMonitorLevelMessage = "Monitor level must be 0–50%.";
inline constexpr const char* kToneSlotMessage = "Choose a prepared tone during playback.";

}  // namespace ravo::song
