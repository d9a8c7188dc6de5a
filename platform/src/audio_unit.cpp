/*
 * Holds one unit's input and output formats and its allocated flag. A format is stored only if it
 * passes the shared check, so a refusal returns a message and leaves the previous format in place.
 */
#include "ravo/platform/audio_unit.h"

namespace ravo::platform {

namespace {
constexpr const char* kUnsupportedFormatMessage = "The audio unit does not support this format.";

// Both channel bounds are inclusive, and a NaN rate fails the comparison.
bool supported(const AudioFormat& format) {
  return format.sampleRate > 0 && format.channels >= 1 && format.channels <= kMaxChannels;
}
}  // namespace

std::optional<std::string> AudioUnit::setInputFormat(const AudioFormat& format) {
  if (!supported(format)) return kUnsupportedFormatMessage;
  inputFormat_ = format;
  return std::nullopt;
}

std::optional<std::string> AudioUnit::setOutputFormat(const AudioFormat& format) {
  if (!supported(format)) return kUnsupportedFormatMessage;
  outputFormat_ = format;
  return std::nullopt;
}

std::optional<std::string> AudioUnit::allocateRenderResources() {
  allocated_ = true;
  return std::nullopt;
}

void AudioUnit::deallocateRenderResources() { allocated_ = false; }

}  // namespace ravo::platform
