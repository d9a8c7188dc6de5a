/*
 * Owns one libsndfile read handle: open records the stream's properties, successive reads move
 * forward through it, and the destructor closes it.
 */
#include "source_file.h"

#include <sndfile.h>

namespace ravo::trackprep {

Outcome<std::unique_ptr<SourceFile>> SourceFile::open(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return Outcome<std::unique_ptr<SourceFile>>::failure(sf_strerror(nullptr));
  return std::unique_ptr<SourceFile>(
      new SourceFile(file, info.frames, double(info.samplerate), static_cast<uint32_t>(info.channels)));
}

SourceFile::~SourceFile() { sf_close(file_); }

Outcome<int64_t> SourceFile::read(float* interleaved, int64_t frames) {
  const sf_count_t got = sf_readf_float(file_, interleaved, frames);
  // A short count alone is a normal end; the handle's error code tells a decoding failure apart.
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) return Outcome<int64_t>::failure(sf_strerror(file_));
  return int64_t(got);
}

}  // namespace ravo::trackprep
