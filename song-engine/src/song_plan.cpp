/*
 * Reads a session's plan, checks it and loads its tone cues into the kernel. Text from the file
 * becomes a JSON object, and checkPlan() then vouches for the parts the later steps rely on.
 * loadCues() needs that check to have run, because it takes the cue array for granted and uses the
 * returned tone count as its slot limit. Refusals leave as a Failure.
 */
#include "song_plan.h"

#include "failure.h"

#include "ravo/file_access.h"
#include "ravo/json_text.h"
#include "ravo/numbers.h"

#include <limits>

namespace ravo::song {

namespace {
// No plan is refused for its size: a long plan is read whole, like any other.
constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max() - 1;
}  // namespace

// The text handed on is a view into the bytes read here, not a copy, so the bytes must outlive the
// parse.
Json readPlan(const std::filesystem::path& path) {
  auto bytes = readWholeFile(path, kNoSizeLimit, kPlanMessage);
  if (!bytes) throw Failure(bytes.error());
  const auto& data = bytes.value();
  return planFromText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Json planFromText(std::string_view text) {
  ParsedJson parsed = parseJsonText(text);
  switch (parsed.problem) {
    case ParsedJson::Problem::none: break;
    case ParsedJson::Problem::notJson: throw Failure(kPlanNotJsonMessage);
    case ParsedJson::Problem::tooDeep: throw Failure(kPlanMessage);
  }
  return parsed.value.is_object() ? std::move(parsed.value) : Json::object();
}

// A missing schema compares unequal to 1 and is refused too. The null and array tests must stay
// ahead of the size tests, which use the cue list.
int64_t checkPlan(const Json& plan) {
  auto schema = integerValue(plan, "schema");
  const Json* cues = member(plan, "cues");
  auto toneCount = integerValue(plan, "tone_count");
  if (schema != 1 || cues == nullptr || !cues->is_array() || cues->empty() || cues->size() > RV_CUES || !toneCount ||
      *toneCount < 1 || *toneCount > RV_SLOTS) {
    throw Failure(kPlanMessage);
  }
  return *toneCount;
}

// Only an absent field means 0; one that is present but not an integer is refused. The whole song
// may be silent, as the limit itself is allowed.
int64_t planSilenceFrames(const Json& plan, int64_t sampleFrames) {
  const Json* silence = member(plan, "guitar_silence_frames");
  auto silenceFrames = silence ? integerValue(silence) : std::optional<int64_t>(0);
  if (!silenceFrames || *silenceFrames < 0 || *silenceFrames > sampleFrames) throw Failure(kSilenceMessage);
  return *silenceFrames;
}

void loadCues(rv_kernel* kernel, const Json& plan, int64_t sampleFrames, int64_t toneCount) {
  const Json& cues = plan.at("cues");
  for (size_t i = 0; i < cues.size(); ++i) {
    auto frame = integerValue(cues[i], "frame");
    auto slot = integerValue(cues[i], "slot");
    // The range tests come first so that both casts receive checked values. In a song of 48,000
    // frames with two tones, frame 47,999 with slot 1 reaches the kernel, while frame 48,000 or
    // slot 2 does not.
    if (!frame || *frame < 0 || *frame >= sampleFrames || !slot || *slot < 0 || *slot >= toneCount ||
        rv_cue(kernel, static_cast<int32_t>(i), *frame, static_cast<uint32_t>(*slot)) != 1) {
      throw Failure(kCueMessage);
    }
  }
}

}  // namespace ravo::song
