/*
 * Makes source files from a signal function, reads tracks back split by channel, and asks
 * libsndfile for the error texts that tests compare with. Each function opens and closes its own
 * file, so they share no handle.
 */
#include "audio_files.h"

#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ravo::trackprep::testing {

bool writeSource(const std::string& path, const SourceSpec& spec, const Signal& signal) {
  SF_INFO info{};
  info.samplerate = spec.rate;
  info.channels = spec.channels;
  info.format = spec.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  constexpr int64_t kChunk = 8192;
  std::vector<float> interleaved(size_t(kChunk) * spec.channels);
  bool written = true;
  for (int64_t start = 0; start < spec.frames && written; start += kChunk) {
    // The last chunk may be short: 10000 frames go out as 8192 and then 1808.
    const int64_t count = std::min(kChunk, spec.frames - start);
    for (int64_t i = 0; i < count; ++i) {
      // The signal gets the frame counted from the start of the file, so a tone runs on without a
      // jump between chunks.
      for (int c = 0; c < spec.channels; ++c) interleaved[size_t(i) * spec.channels + c] = signal(start + i, c, spec.rate);
    }
    written = sf_writef_float(file, interleaved.data(), count) == count;
  }
  // The close stands first in the condition, so the file is closed even when a write came up
  // short.
  return sf_close(file) == 0 && written;
}

std::optional<AudioData> readAudio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  AudioData data;
  data.format = info.format;
  data.rate = info.samplerate;
  data.channels = info.channels;
  std::vector<float> interleaved(size_t(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  // Sized by the frames actually read, which may be fewer than the header announced.
  data.channelSamples.assign(info.channels, std::vector<float>(size_t(got)));
  for (sf_count_t i = 0; i < got; ++i) {
    for (int c = 0; c < info.channels; ++c) data.channelSamples[c][size_t(i)] = interleaved[size_t(i) * info.channels + c];
  }
  return data;
}

std::string openForReadingError(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file) {
    sf_close(file);
    return {};
  }
  // With no handle to ask, libsndfile reports the error of the last failed open.
  return sf_strerror(nullptr);
}

std::string createForWritingError(const std::string& path, int format) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  const std::string error = file ? std::string() : std::string(sf_strerror(nullptr));
  if (file) sf_close(file);
  std::remove(path.c_str());  // libsndfile may leave the file it refused a format for
  return error;
}

bool canWriteMp3() {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  return sf_format_check(&info) != 0;
}

// A file that cannot be opened gives an empty string.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace ravo::trackprep::testing
