#include "output_file.h"

#include "stereo_feed.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace ravo::trackprep {

namespace {
constexpr const char* kPlaceFailed = "The prepared track could not be moved to the output path.";
constexpr int kOutputChannels = 2;

// The temporary being written, for the ending signals: a conversion ended from outside (by its
// controlling process, or by that process's death, which the service passes on as SIGTERM) takes
// its half-written temporary with it. A process writes one output file at a time.
std::atomic<const char*> temporaryInProgress{nullptr};

extern "C" void removeTemporaryAndEnd(int signal) {
  if (const char* path = temporaryInProgress.load()) ::unlink(path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void removeTemporaryOnEndingSignals() {
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The first of libsndfile's containers whose usual extension is the path's, or 0 when none is:
// libsndfile then refuses the format with its own text.
int containerFor(const std::string& path) {
  // extension() keeps the dot: "Take.WAV" yields ".WAV", which becomes "wav" once the dot is
  // dropped and the case lowered.
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension.empty()) return 0;
  extension = lowercase(extension.substr(1));
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The format field goes in as an index and comes back as the container's format code.
    info.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info));
    if (info.extension && lowercase(info.extension) == extension) return info.format;
  }
  return 0;
}

// Beside the output, so the final rename stays within one file system; hidden, and named for
// this process so two conversions to one folder never share it.
std::string temporaryPathFor(const std::string& path) {
  const std::filesystem::path target(path);
  std::string name = ".";
  name += target.filename().string();
  name += ".part-";
  // For "/music/a.wav" in process 812 the result is "/music/.a.wav.part-812".
  name += std::to_string(getpid());
  return (target.parent_path() / name).string();
}

// Makes the written bytes durable before the rename makes them visible.
bool flushToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}
}  // namespace

Outcome<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path, uint32_t maximumFrames) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kOutputRate);
  info.channels = kOutputChannels;
  // The container has to be set here, because the temporary name no longer ends in the path's
  // extension.
  info.format = containerFor(path) | SF_FORMAT_FLOAT;
  std::string temporaryPath = temporaryPathFor(path);
  SNDFILE* file = sf_open(temporaryPath.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::string error = sf_strerror(nullptr);
    ::unlink(temporaryPath.c_str());
    return Outcome<std::unique_ptr<OutputFile>>::failure(error);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(file, path, std::move(temporaryPath), maximumFrames));
}

OutputFile::OutputFile(sf_private_tag* file, std::string path, std::string temporaryPath, uint32_t maximumFrames)
    : file_(file), path_(std::move(path)), temporaryPath_(std::move(temporaryPath)),
      interleaved_(size_t(maximumFrames) * kOutputChannels) {
  temporaryInProgress.store(temporaryPath_.c_str());
  removeTemporaryOnEndingSignals();
}

OutputFile::~OutputFile() {
  if (!committed_) discard();
}

void OutputFile::discard() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  ::unlink(temporaryPath_.c_str());
  temporaryInProgress.store(nullptr);
}

std::optional<std::string> OutputFile::append(const platform::PcmBuffer& buffer) {
  // interleaved_ holds two samples per frame, so half its size is the frame limit that keeps the
  // loop inside it.
  const uint32_t frames = std::min<uint32_t>(buffer.frameLength(), static_cast<uint32_t>(interleaved_.size() / kOutputChannels));
  const float* left = buffer.channel(0);
  // A mono buffer has no channel 1, so its single channel feeds both sides.
  const float* right = buffer.channel(buffer.format().channels > 1 ? 1 : 0);
  for (uint32_t i = 0; i < frames; ++i) {
    interleaved_[2 * size_t(i)] = left[i];
    interleaved_[2 * size_t(i) + 1] = right[i];
  }
  if (sf_writef_float(file_, interleaved_.data(), frames) != frames) return std::string(sf_strerror(file_));
  return std::nullopt;
}

std::optional<std::string> OutputFile::commit() {
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0) {
    discard();
    return std::string(sf_error_number(closed));
  }
  if (!flushToDisk(temporaryPath_) || ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    discard();
    return std::string(kPlaceFailed);
  }
  committed_ = true;
  temporaryInProgress.store(nullptr);
  return std::nullopt;
}

}  // namespace ravo::trackprep
