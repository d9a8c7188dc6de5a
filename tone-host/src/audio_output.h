#pragma once
// The WAV files of renders and comparisons, in the session's "audio" folder.
#include <span>
#include <string>

namespace ravo::tone {

// Writes interleaved stereo float samples as `folder`/`name`.wav: linear PCM, signed 16-bit
// little-endian, 2 channels, 48,000 Hz. Values beyond full scale clip instead of wrapping
// around. Raises a HostFailure with the audio-file library's text on failure, leaving no partial
// file behind.
void writeAudio(const std::string& folder, const std::string& name, std::span<const float> samples);

}  // namespace ravo::tone
