// plan.json as "prepare" reads it: the guarded JSON parse, the plan rules, the silence range and
// the cues handed to a real kernel. Every refusal must be one of the plan's own sentences; any
// other exception or crash is a fault.
#include "failure.h"
#include "song_plan.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr int64_t kSongFrames = 48'000;  // a one-second song
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravo::song;
  static rv_kernel* const kernel = rv_create(kSongFrames);
  if (kernel == nullptr) std::abort();
  try {
    const ravo::Json plan = planFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    const int64_t toneCount = checkPlan(plan);
    if (toneCount < 1 || toneCount > RV_SLOTS) std::abort();
    const int64_t silence = planSilenceFrames(plan, kSongFrames);
    if (silence < 0 || silence > kSongFrames) std::abort();
    loadCues(kernel, plan, kSongFrames, toneCount);
  } catch (const Failure& failure) {
    const std::string& text = failure.message;
    if (text != kPlanMessage && text != kPlanNotJsonMessage && text != kSilenceMessage && text != kCueMessage) {
      std::abort();
    }
  }
  return 0;
}
