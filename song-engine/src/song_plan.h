#pragma once
// plan.json of a session folder: read, parsed and checked. Every check raises `Failure` with the
// guitarist's sentence; nothing here touches the audio graph.
#include "rv_kernel.h"

#include "ravo/json_line.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ravo::song {

inline constexpr const char* kPlanMessage = "Invalid song plan.";
inline constexpr const char* kPlanNotJsonMessage = "The song plan is not valid JSON.";
inline constexpr const char* kSilenceMessage = "Invalid guitar silence range.";
inline constexpr const char* kCueMessage = "Invalid ordered tone cue.";

// Reads plan.json; only a regular file is read, and read failures carry read sentences.
Json readPlan(const std::filesystem::path& path);

// The plan in `text`. A top-level value other than an object counts as an empty plan (which
// checkPlan then refuses); a plan nested too deeply to be usable is kPlanMessage.
Json planFromText(std::string_view text);

// Checks "schema", "cues" (their count) and "tone_count"; returns the tone count.
int64_t checkPlan(const Json& plan);

// "guitar_silence_frames" (0 when absent), within a song of `sampleFrames` frames.
int64_t planSilenceFrames(const Json& plan, int64_t sampleFrames);

// Hands every cue to the kernel, which refuses cues out of order.
void loadCues(rv_kernel* kernel, const Json& plan, int64_t sampleFrames, int64_t toneCount);

}  // namespace ravo::song
