/*
 * Writes one render to a WAV file through libsndfile. The file is created first and its descriptor
 * handed to the library, which converts the floats to 16-bit samples. Failures after creation go
 * through failWith, which deletes the file before raising the error.
 */
#include "audio_output.h"

#include "host_failure.h"

#include "ravo/file_access.h"

#include <sndfile.h>

#include <filesystem>
#include <memory>

namespace ravo::tone {

namespace {
constexpr int kChannels = 2;
constexpr int kSampleRate = 48000;

struct SoundFileClose {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

[[noreturn]] void failWith(const std::string& path, const std::string& text) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  throw HostFailure(text);
}
}  // namespace

void writeAudio(const std::string& folder, const std::string& name, std::span<const float> samples) {
  const std::string path = (std::filesystem::path(folder) / (name + ".wav")).string();
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_FILE;
  // Renders are the guitarist's own recordings: owner-only from the first byte.
  auto created = createPrivateFile(path);
  if (!created) throw HostFailure(created.error());
  // SF_TRUE makes sf_close close the descriptor too, so release() gives up ownership of it here.
  std::unique_ptr<SNDFILE, SoundFileClose> file(sf_open_fd(created.value().release(), SFM_WRITE, &info, SF_TRUE));
  if (!file) failWith(path, sf_strerror(nullptr));
  // Without clipping, a sample just beyond full scale would wrap around to the opposite extreme.
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // A frame is one left and one right sample: 96,000 samples make 48,000 frames, one second.
  const auto frames = static_cast<sf_count_t>(samples.size() / kChannels);
  if (sf_writef_float(file.get(), samples.data(), frames) != frames) failWith(path, sf_strerror(file.get()));
  // Closing by hand exposes a failure that the deleter would discard; release() prevents a second
  // close.
  if (sf_close(file.release()) != 0) failWith(path, sf_strerror(nullptr));
}

}  // namespace ravo::tone
