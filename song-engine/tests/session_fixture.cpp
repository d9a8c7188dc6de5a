/*
 * Turns generators and edit lists into the files of a song session, and reads audio back for
 * checking. makeSession is the outer layer: it picks a fresh folder name, then has writeWav fill
 * the audio files and writeToneSnapshot one file per tone slot. A snapshot starts from a newly
 * made plug-in unit, so edits of one never carry over to the next. Audio that cannot be opened, a
 * plug-in that is not found and a state or snapshot that fails to encode end in
 * std::runtime_error.
 */
#include "session_fixture.h"

#include "snapshot/full_state.h"
#include "snapshot/tone_snapshot.h"

#include "ravo/platform/amp_plugin.h"
#include "ravo/platform/component_registry.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace ravo::testing {

void writeWav(const std::string& path, int64_t frames, int channels, int rate, const Generator& generator,
              Encoding encoding) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = encoding == Encoding::flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error("cannot write " + path);
  constexpr int64_t kPiece = 65'536;
  // One buffer of interleaved samples serves the whole file, so memory stays flat however long it
  // is: 150,000 frames go out as 65,536, 65,536 and 18,928. The generator is asked in frame order,
  // with the frame counted from the start of the file.
  std::vector<float> piece(static_cast<size_t>(kPiece * channels));
  for (int64_t done = 0; done < frames;) {
    const int64_t n = std::min(kPiece, frames - done);
    for (int64_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) piece[static_cast<size_t>(i * channels + c)] = generator(done + i, c);
    }
    sf_writef_float(file, piece.data(), n);
    done += n;
  }
  sf_close(file);
}

WavContent readWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error("cannot read " + path);
  WavContent content;
  content.rate = info.samplerate;
  content.channels = info.channels;
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, all.data(), info.frames);
  sf_close(file);
  for (sf_count_t i = 0; i < info.frames; ++i) {
    content.left.push_back(all[static_cast<size_t>(i * info.channels)]);
    // A mono file gives its one channel to both sides; channels beyond the second are dropped.
    content.right.push_back(all[static_cast<size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))]);
  }
  return content;
}

void writeToneSnapshot(const std::string& path, const SnapshotEdits& edits) {
  platform::ComponentRegistry registry(RAVO_COMPONENTS_DIR);
  auto component = registry.findNext(platform::neuralDescription);
  if (!component) throw std::runtime_error("the stand-in plug-in is not built");
  auto unit = component->factory();
  ToneSnapshot snapshot;
  snapshot.schema = kToneSnapshotSchema;
  snapshot.component = std::string(kToneSnapshotComponent);
  snapshot.version = unit->componentVersion();
  // The state is taken before the edits below, which change only the parameter values, version,
  // schema and component, so these bytes stay those of the unedited unit.
  auto state = fullStateToBytes(unit->fullStateForDocument().value_or(unit->fullState()));
  if (!state) throw std::runtime_error(state.error());
  snapshot.state = state.value();
  // Looked up by display name but stored by address; an edit whose name matches no parameter has
  // no effect.
  for (const auto* parameter : *unit->parameterTree()) {
    auto edit = edits.values.find(parameter->displayName());
    snapshot.parameters[parameterAddressText(parameter->address())] =
        edit != edits.values.end() ? edit->second : parameter->value();
  }
  if (edits.edit) {
    // Edits that the record type cannot express go through a JSON view of the record.
    Json record{{"version", snapshot.version}, {"schema", snapshot.schema}, {"component", snapshot.component}};
    Json parameters = Json::object();
    for (const auto& [key, value] : snapshot.parameters) parameters[key] = value;
    record["parameters"] = parameters;
    edits.edit(record);
    snapshot.version = record["version"].get<uint32_t>();
    snapshot.schema = record["schema"].get<int64_t>();
    snapshot.component = record["component"].get<std::string>();
    // Cleared first, so that a parameter the edit removed from the record is gone from the
    // snapshot too.
    snapshot.parameters.clear();
    for (const auto& [key, value] : record["parameters"].items()) snapshot.parameters[key] = value.get<float>();
  }
  auto bytes = snapshot.encode();
  if (!bytes) throw std::runtime_error(bytes.error());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.value().data()),
                                              static_cast<std::streamsize>(bytes.value().size()));
}

std::string randomSessionId() {
  // Seeded once per process, so successive calls continue one sequence.
  static std::mt19937_64 random{std::random_device{}()};
  const char* digits = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) id += digits[random() % 16];
  return id;
}

std::string makeSession(const std::string& root, const SessionSpec& spec) {
  const std::string id = randomSessionId();
  const auto folder = std::filesystem::path(root) / id;
  std::filesystem::create_directories(folder);
  writeWav((folder / "backing.wav").string(), spec.frames, 2, 48000, spec.backing);
  // With dryFrames at 0 the folder has no dry.wav at all, rather than an empty one.
  if (spec.dryFrames > 0) writeWav((folder / "dry.wav").string(), spec.dryFrames, 2, 48000, spec.dry);
  std::ofstream(folder / "plan.json") << spec.plan.dump();
  for (size_t slot = 0; slot < spec.tones.size(); ++slot) {
    writeToneSnapshot((folder / ("tone-" + std::to_string(slot) + ".plist")).string(), spec.tones[slot]);
  }
  return id;
}

}  // namespace ravo::testing
