#pragma once
// The prepared track on disk: 48 kHz stereo 32-bit float, in the container libsndfile associates
// with the output path's extension (".wav" gives WAVE, ".aiff" AIFF, ".caf" CAF, ...).
//
// Nothing is ever half-written at the output path: blocks go to a temporary file beside it, and
// only `commit` flushes that file to disk and renames it over the path. Destroying an uncommitted
// file removes the temporary, so a failed conversion leaves whatever was at the path untouched;
// so does SIGTERM, SIGINT or SIGHUP while the file is being written.
#include "block_sink.h"
#include "ravo/outcome.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sf_private_tag;

namespace ravo::trackprep {

class OutputFile final : public BlockSink {
public:
  // libsndfile's own text when the file cannot be created or its container cannot hold 32-bit
  // float samples. `maximumFrames` bounds one append.
  static Outcome<std::unique_ptr<OutputFile>> create(const std::string& path, uint32_t maximumFrames);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends the buffer's frames (both channels); libsndfile's text on failure.
  std::optional<std::string> append(const platform::PcmBuffer& buffer) override;
  // Completes the file and puts it at the output path.
  std::optional<std::string> commit();

private:
  OutputFile(sf_private_tag* file, std::string path, std::string temporaryPath, uint32_t maximumFrames);
  void discard();

  sf_private_tag* file_;
  std::string path_;
  std::string temporaryPath_;
  std::vector<float> interleaved_;
  bool committed_ = false;
};

}  // namespace ravo::trackprep
