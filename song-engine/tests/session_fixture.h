#pragma once
// Builds song-session folders for the tests: generated WAV files, a plan, and tone snapshots
// captured from the stand-in amp plug-in with the snapshot codec.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace ravo::testing {

using Json = nlohmann::json;

// Sample of channel `channel` at frame `frame`.
using Generator = std::function<float(int64_t frame, int channel)>;

// How writeWav encodes the samples: as 32-bit floats (every session file), or as 16-bit FLAC,
// whose header states the length up front, so a file cut short still claims all its frames.
enum class Encoding { floatWav, flac };

// Writes an audio file of the given shape.
void writeWav(const std::string& path, int64_t frames, int channels, int rate, const Generator& generator,
              Encoding encoding = Encoding::floatWav);

// The frames of a stereo float WAV file, channel by channel.
struct WavContent {
  std::vector<float> left, right;
  int rate = 0, channels = 0;
};
WavContent readWav(const std::string& path);

// A tone snapshot of the stand-in plug-in in its default state, with some parameters changed
// (by display name). `edit` may alter the snapshot before it is written.
struct SnapshotEdits {
  std::map<std::string, float> values;  // display name → value
  std::function<void(Json& record)> edit;
};
void writeToneSnapshot(const std::string& path, const SnapshotEdits& edits = {});

// A session folder below `root` with backing.wav (and dry.wav when `dryFrames` > 0), plan.json
// and one snapshot per tone slot. Returns the session identifier.
struct SessionSpec {
  int64_t frames = 48'000;
  int64_t dryFrames = 48'000;
  Json plan = Json{{"schema", 1}, {"tone_count", 1}, {"cues", Json::array({Json{{"frame", 0}, {"slot", 0}}})}};
  Generator backing = [](int64_t frame, int channel) { return 0.25f * float((frame % 480) - 240) / 240.0f * (channel ? -1.0f : 1.0f); };
  Generator dry = [](int64_t frame, int) { return 0.3f * float(((frame / 60) % 2) * 2 - 1); };
  std::vector<SnapshotEdits> tones = {SnapshotEdits{}};
};
std::string makeSession(const std::string& root, const SessionSpec& spec = {});

std::string randomSessionId();

}  // namespace ravo::testing
