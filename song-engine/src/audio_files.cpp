#include "audio_files.h"

#include "failure.h"

#include "ravo/file_access.h"

#include <sndfile.h>

#include <algorithm>
#include <new>

namespace ravo::song {

namespace {
// libsndfile's text for the last failure of `file` (or of the last open when it is null).
std::string audioError(SNDFILE* file) { return sf_strerror(file); }

// One channel's array, left unwritten: the decoder fills every sample before the track is used.
StereoTrack::Samples allocateSamples(size_t frames) {
  StereoTrack::Samples samples(static_cast<float*>(std::malloc(frames * sizeof(float))));
  if (!samples) throw std::bad_alloc();
  return samples;
}
}  // namespace

StereoTrack readAudio(const std::string& path) {
  auto opened = openForReading(path);
  if (!opened) throw Failure(opened.error());
  SF_INFO info{};
  // The library closes the descriptor from here on, even when it cannot read the file.
  SNDFILE* file = sf_open_fd(opened.value().release(), SFM_READ, &info, SF_TRUE);
  if (file == nullptr) throw Failure(audioError(nullptr));
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{file};
  if (info.samplerate != 48000 || info.channels != 2 || info.frames < 1 || info.frames > kMaxSongFrames) {
    throw Failure(kPreparedAudioMessage);
  }
  const auto frames = static_cast<size_t>(info.frames);
  StereoTrack track{allocateSamples(frames), allocateSamples(frames), info.frames};
  // Read in pieces so the interleaved form never needs a copy of the whole track.
  constexpr sf_count_t kPiece = 65'536;
  std::vector<float> piece(2 * kPiece);
  sf_count_t done = 0;
  while (done < info.frames) {
    sf_count_t want = std::min(kPiece, info.frames - done);
    sf_count_t got = sf_readf_float(file, piece.data(), want);
    if (got <= 0) throw Failure(sf_error(file) ? audioError(file) : std::string(kPreparedAudioMessage));
    float* left = track.left.get() + done;
    float* right = track.right.get() + done;
    for (sf_count_t i = 0; i < got; ++i) {
      left[i] = piece[static_cast<size_t>(2 * i)];
      right[i] = piece[static_cast<size_t>(2 * i + 1)];
    }
    done += got;
  }
  return track;
}

WavWriter::WavWriter(const std::string& path) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  auto created = createPrivateFile(path);
  if (!created) throw Failure(created.error());
  SNDFILE* file = sf_open_fd(created.value().release(), SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) throw Failure(audioError(nullptr));
  file_ = file;
  // The header is rewritten after every piece, so a take cut short by a crash or a power loss
  // still says how many frames it holds, to every reader and not only to this library.
  sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  pending_.reserve(2 * kPieceFrames);
}

WavWriter::~WavWriter() {
  if (!file_) return;
  // Closing without a flush only happens to a take being discarded; its frames are not wanted.
  sf_close(static_cast<SNDFILE*>(file_));
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(other.file_), pending_(std::move(other.pending_)), given_(other.given_), stored_(other.stored_) {
  other.file_ = nullptr;
}

void WavWriter::write(const float* interleaved, int64_t frames) {
  while (frames > 0) {
    const int64_t room = kPieceFrames - static_cast<int64_t>(pending_.size() / 2);
    const int64_t take = std::min(room, frames);
    pending_.insert(pending_.end(), interleaved, interleaved + 2 * take);
    given_ += take;
    interleaved += 2 * take;
    frames -= take;
    if (static_cast<int64_t>(pending_.size() / 2) == kPieceFrames) flush();
  }
}

void WavWriter::flush() {
  if (pending_.empty()) return;
  auto* file = static_cast<SNDFILE*>(file_);
  const auto frames = static_cast<sf_count_t>(pending_.size() / 2);
  const sf_count_t written = sf_writef_float(file, pending_.data(), frames);
  pending_.clear();  // written or lost: never written twice
  if (written > 0) stored_ += written;
  if (written != frames || sf_error(file) != SF_ERR_NO_ERROR) throw Failure(audioError(file));
}

}  // namespace ravo::song
