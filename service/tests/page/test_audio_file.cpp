// test_audio_file: writes a sine tone as an audio file for the page tests, which upload it through
// the page as a guitarist would upload a backing track.
//
//   test_audio_file PATH SECONDS RATE CHANNELS
//
// The format follows PATH's extension: ".wav" (16-bit PCM), ".flac" (16-bit) or ".mp3" (MPEG
// layer III through libsndfile's LAME encoder). Prints the frames written and exits 0; on a
// failure prints libsndfile's own text on standard error and exits 1. Node cannot encode MP3 and
// the machine has no sox or ffmpeg, so the tests use the same library track-prep reads with.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

// A moderate level (-12 dBFS) and a guitar-range pitch: the track's content is not under test.
constexpr double kAmplitude = 0.25;
constexpr double kPitchHz = 196.0;
constexpr sf_count_t kBlockFrames = 4096;

int formatFor(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  if (extension == "wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (extension == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  if (extension == "mp3") return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: test_audio_file PATH SECONDS RATE CHANNELS\n");
    return 2;
  }
  const std::string path = argv[1];
  const double seconds = std::atof(argv[2]);
  SF_INFO info{};
  info.samplerate = std::atoi(argv[3]);
  info.channels = std::atoi(argv[4]);
  info.format = formatFor(path);
  if (info.format == 0 || seconds <= 0 || info.samplerate <= 0 || info.channels <= 0 || !sf_format_check(&info)) {
    std::fprintf(stderr, "test_audio_file cannot write %s at %d Hz with %d channels here\n", path.c_str(),
                 info.samplerate, info.channels);
    return 1;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "%s\n", sf_strerror(nullptr));
    return 1;
  }
  const auto frames = static_cast<sf_count_t>(std::llround(seconds * info.samplerate));
  std::vector<float> block(static_cast<size_t>(kBlockFrames * info.channels));
  for (sf_count_t done = 0; done < frames;) {
    const sf_count_t n = std::min(kBlockFrames, frames - done);
    for (sf_count_t i = 0; i < n; ++i) {
      const float value = static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * kPitchHz * double(done + i) / info.samplerate));
      for (int c = 0; c < info.channels; ++c) block[static_cast<size_t>(i * info.channels + c)] = value;
    }
    if (sf_writef_float(file, block.data(), n) != n) {
      std::fprintf(stderr, "%s\n", sf_strerror(file));
      sf_close(file);
      return 1;
    }
    done += n;
  }
  if (sf_close(file) != 0) {
    std::fprintf(stderr, "%s\n", sf_strerror(nullptr));
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(frames));
  return 0;
}
