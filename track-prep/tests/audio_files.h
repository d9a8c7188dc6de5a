#pragma once
// Test inputs written with libsndfile, and prepared tracks read back with it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ravo::trackprep::testing {

// Sample `frame` of `channel` at `rate` frames per second.
using Signal = std::function<float(int64_t frame, int channel, double rate)>;

struct SourceSpec {
  int format;  // libsndfile major | subtype
  int rate;
  int channels;
  int64_t frames;
};

// Writes `signal` as described; false when libsndfile cannot write that format here.
bool writeSource(const std::string& path, const SourceSpec& spec, const Signal& signal);

struct AudioData {
  int format = 0;
  int rate = 0;
  int channels = 0;
  std::vector<std::vector<float>> channelSamples;
  int64_t frames() const { return channelSamples.empty() ? 0 : int64_t(channelSamples[0].size()); }
};

std::optional<AudioData> readAudio(const std::string& path);

// libsndfile's text for opening `path` for reading, as the program would meet it.
std::string openForReadingError(const std::string& path);

// libsndfile's text for creating `path` for writing in `format` (48 kHz stereo), as the program
// would meet it; empty when creating works.
std::string createForWritingError(const std::string& path, int format);

// Whether libsndfile here writes MP3 (1.2 does when built with LAME).
bool canWriteMp3();

std::string fileBytes(const std::string& path);

}  // namespace ravo::trackprep::testing
