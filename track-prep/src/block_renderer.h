#pragma once
// What the render loop asks for its next block of the slowed track, and the four ways the answer
// can come back. Called on the one thread of the program, block after block.
#include "ravo/platform/audio_format.h"

#include <optional>
#include <string>

namespace ravo::trackprep {

enum class RenderStatus {
  success,
  insufficientData,  // the source had nothing to give
  cannotRenderNow,   // try again: nothing was rendered
  error,
};

struct RenderResult {
  RenderStatus status = RenderStatus::success;
  // A failure reported by a library while rendering, in its own words; it ends the conversion
  // whatever the status says.
  std::optional<std::string> thrown;
};

class BlockRenderer {
public:
  virtual ~BlockRenderer() = default;
  // Renders `frames` frames (at most the buffer's capacity) into `into`, setting its frame length.
  virtual RenderResult render(uint32_t frames, platform::PcmBuffer& into) = 0;
};

}  // namespace ravo::trackprep
