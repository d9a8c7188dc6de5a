/*
 * Turns sound files into what the service needs: peaks to draw, a mono 16-bit clip, length and
 * channel count, or a stereo copy of a given length. Except in recentPeak, a file is opened
 * through openSound and closed when its SoundFile goes out of scope, also when an exception
 * passes. Failures surface as ServiceFailure, but soundFactsOf and recentPeak answer with nothing
 * instead.
 */
#include "audio_summary.h"

#include "ravo/file_access.h"
#include "ravo/file_errors.h"
#include "service_failure.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravo::service {

namespace {
constexpr double kToneHostRate = 48000;
constexpr sf_count_t kBlockFrames = 8192;
constexpr const char* kResampleFailedMessage = "The clip could not be converted to 48 kHz.";
constexpr const char* kUnreadableAudioMessage = "Ravo Tone cannot read this audio file. Add it again as a WAV, AIFF or FLAC file.";

// Owns the libsndfile handle; null means there is nothing to close. Pass it by reference, as a
// copy would close the same handle twice.
struct SoundFile {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  ~SoundFile() {
    if (file != nullptr) sf_close(file);
  }
};

void openSound(const std::filesystem::path& path, SoundFile& sound) {
  auto fd = openForReading(path);
  if (!fd) throw ServiceFailure(fd.error());
  // The descriptor's ownership moves to libsndfile: with SF_TRUE, sf_close closes it too.
  sound.file = sf_open_fd(fd.value().release(), SFM_READ, &sound.info, SF_TRUE);
  if (sound.file == nullptr) {
    // libsndfile's text is for the log; the page gets a sentence.
    std::cerr << "RavoToneService: " << path.string() << ": " << sf_strerror(nullptr) << std::endl;
    throw ServiceFailure(kUnreadableAudioMessage);
  }
}
}  // namespace

Waveform waveformOf(const std::filesystem::path& path, int points) {
  SoundFile sound;
  openSound(path, sound);
  Waveform waveform;
  points = std::clamp(points, 1, 4096);
  waveform.peaks.assign(static_cast<size_t>(points), 0.0f);
  // At least 1, as it divides below: an empty file gives all-zero peaks and 0 seconds.
  const sf_count_t frames = std::max<sf_count_t>(sound.info.frames, 1);
  waveform.seconds = sound.info.samplerate > 0 ? static_cast<double>(sound.info.frames) / sound.info.samplerate : 0;
  const int channels = std::max(sound.info.channels, 1);
  std::vector<float> block(static_cast<size_t>(kBlockFrames * channels));
  sf_count_t at = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(sound.file, block.data(), kBlockFrames);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i, ++at) {
      // Integer scaling: with 10 frames and 4 points, frames 0 to 2 land in point 0 and frames 8
      // and 9 in point 3. The cap keeps frames beyond the declared length inside the vector.
      const auto point = static_cast<size_t>(std::min<sf_count_t>(at * points / frames, points - 1));
      for (int c = 0; c < channels; ++c) {
        const float magnitude = std::fabs(block[static_cast<size_t>(i * channels + c)]);
        if (std::isfinite(magnitude)) waveform.peaks[point] = std::max(waveform.peaks[point], std::min(magnitude, 1.0f));
      }
    }
  }
  return waveform;
}

std::vector<int16_t> monoClipAt48k(const std::filesystem::path& path, std::size_t maxFrames) {
  SoundFile sound;
  openSound(path, sound);
  const int channels = std::max(sound.info.channels, 1);
  const double rate = sound.info.samplerate;
  // For 48000 frames from a 44.1 kHz file this is 44100 + 64. The limit is checked between blocks,
  // so 49152 frames may be read; the exact cut comes after conversion.
  const auto sourceLimit = static_cast<size_t>(std::ceil(static_cast<double>(maxFrames) * rate / kToneHostRate)) + 64;
  std::vector<float> mono;
  std::vector<float> block(static_cast<size_t>(kBlockFrames * channels));
  while (mono.size() < sourceLimit) {
    const sf_count_t got = sf_readf_float(sound.file, block.data(), kBlockFrames);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += block[static_cast<size_t>(i * channels + c)];
      mono.push_back(sum / static_cast<float>(channels));
    }
  }
  std::vector<float> at48k;
  if (rate == kToneHostRate) {
    at48k = std::move(mono);
  } else {
    // Room for the rounded-up result plus 16: 44100 frames at 44.1 kHz get space for 48016. soxr
    // reports in done how many it wrote.
    at48k.resize(static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * kToneHostRate / rate)) + 16);
    size_t done = 0;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(rate, kToneHostRate, 1, mono.data(), mono.size(), nullptr, at48k.data(),
                                            at48k.size(), &done, nullptr, &quality, nullptr);
    if (error != nullptr) throw ServiceFailure(kResampleFailedMessage);
    at48k.resize(done);
  }
  at48k.resize(std::min(at48k.size(), maxFrames));
  std::vector<int16_t> samples(at48k.size());
  std::transform(at48k.begin(), at48k.end(), samples.begin(), [](float s) {
    // Limited before scaling, so the result fits 16 bits: 1.5 becomes 32767 and -1.0 becomes
    // -32767. NaN and infinities become 0.
    const float clipped = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    return static_cast<int16_t>(std::lrint(clipped * 32767.0f));
  });
  return samples;
}

}  // namespace ravo::service

namespace ravo::service {

// A file that cannot be opened is an ordinary answer here, though openSound still logs one that
// libsndfile refuses.
std::optional<SoundFacts> soundFactsOf(const std::filesystem::path& path) {
  SoundFile sound;
  try {
    openSound(path, sound);
  } catch (const ServiceFailure&) {
    return std::nullopt;
  }
  if (sound.info.samplerate <= 0) return std::nullopt;
  return SoundFacts{sound.info.channels, static_cast<double>(sound.info.frames) / sound.info.samplerate};
}

std::int64_t framesOf(const std::filesystem::path& path) {
  SoundFile sound;
  openSound(path, sound);
  return sound.info.frames;
}

// Copies frame for frame without resampling, so the source must already be at 48 kHz to keep its
// pitch. A longer source is cut, a shorter one padded: for 10000 frames from 9000, the second
// block wants 1808, gets 808 and ends in 1000 silent frames.
void writeFittedCopy(const std::filesystem::path& source, const std::filesystem::path& target, std::int64_t frames) {
  SoundFile in;
  openSound(source, in);
  // In the target's own folder, so the rename stays on one file system and replaces the target in
  // one step; until then the target is untouched.
  const std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + ".part");
  auto created = createPrivateFile(temporary);
  if (!created) throw ServiceFailure(created.error(), 500);
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SoundFile out;
  out.file = sf_open_fd(created.value().release(), SFM_WRITE, &info, SF_TRUE);
  if (out.file == nullptr) throw ServiceFailure(sf_strerror(nullptr), 500);
  const int channels = std::max(in.info.channels, 1);
  std::vector<float> block(static_cast<size_t>(kBlockFrames * channels));
  std::vector<float> stereo(static_cast<size_t>(kBlockFrames * 2));
  std::int64_t written = 0;
  while (written < frames) {
    const sf_count_t want = std::min<sf_count_t>(kBlockFrames, frames - written);
    sf_count_t got = sf_readf_float(in.file, block.data(), want);
    if (got < 0) got = 0;
    for (sf_count_t i = 0; i < want; ++i) {
      const bool have = i < got;
      const float left = have ? block[static_cast<size_t>(i * channels)] : 0.0f;
      const float right = have ? block[static_cast<size_t>(i * channels + (channels > 1 ? 1 : 0))] : 0.0f;
      stereo[static_cast<size_t>(2 * i)] = left;
      stereo[static_cast<size_t>(2 * i + 1)] = right;
    }
    if (sf_writef_float(out.file, stereo.data(), want) != want) {
      const std::string error = sf_strerror(out.file);
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw ServiceFailure(error, 500);
    }
    written += want;
  }
  // Closing writes the final length into the header, so it comes before the rename. The null keeps
  // the destructor from closing the handle again.
  sf_close(out.file);
  out.file = nullptr;
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw ServiceFailure(fileErrorText(error.value(), FileAccess::write), 500);
  }
}

// Finds the loudest sample of the last frames from the file's size, without parsing the header.
// The layout is assumed, not checked: 844 bytes count as 100 frames, so the last 30 start at byte
// 604. Without one whole frame there is no answer, while silence gives 0.
std::optional<float> recentPeak(const std::filesystem::path& path, std::int64_t frames) {
  constexpr std::int64_t kFrameBytes = 8;   // two 32-bit float samples
  constexpr std::int64_t kHeaderBytes = 44;  // the WAV header before the first sample
  auto fd = openForReading(path);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.value().get(), &info) != 0) return std::nullopt;
  const std::int64_t whole = (static_cast<std::int64_t>(info.st_size) - kHeaderBytes) / kFrameBytes;
  if (whole <= 0) return std::nullopt;
  const std::int64_t count = std::min(whole, frames);
  std::vector<float> samples(static_cast<size_t>(count * 2));
  const off_t at = static_cast<off_t>(kHeaderBytes + (whole - count) * kFrameBytes);
  const ssize_t got = ::pread(fd.value().get(), samples.data(), samples.size() * sizeof(float), at);
  if (got <= 0) return std::nullopt;
  float peak = 0;
  for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(float); ++i) {
    if (std::isfinite(samples[i])) peak = std::max(peak, std::fabs(samples[i]));
  }
  return std::min(peak, 1.0f);
}

}  // namespace ravo::service
