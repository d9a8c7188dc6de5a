#pragma once
// Where the render loop puts each finished block (the output file, in the program).
#include "ravo/platform/audio_format.h"

#include <optional>
#include <string>

namespace ravo::trackprep {

class BlockSink {
public:
  virtual ~BlockSink() = default;
  // Appends the buffer's frames; the text of the failure otherwise.
  virtual std::optional<std::string> append(const platform::PcmBuffer& buffer) = 0;
};

}  // namespace ravo::trackprep
