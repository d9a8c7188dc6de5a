#pragma once
// The render loop: asks the renderer for blocks of at most 4096 frames through one reused buffer
// until the target length is written, checking every sample and tracking the peak on the way.
// A renderer that cannot render now is asked again, but only 100 times over the whole
// conversion, so a renderer stuck in that state cannot hold the program forever.
#include "block_renderer.h"
#include "block_sink.h"
#include "ravo/outcome.h"

#include <cstdint>

namespace ravo::trackprep {

// The largest block one render call produces, in frames.
inline constexpr uint32_t kRenderBlockFrames = 4096;
// "Cannot render now" answers tolerated over one conversion; the count is never reset.
inline constexpr int kMaximumRenderRetries = 100;

inline constexpr const char* kConversionFailedMessage = "Track conversion failed.";
inline constexpr const char* kNonFiniteMessage = "Non-finite audio.";

struct RenderTotals {
  int64_t frames = 0;
  float peak = 0;  // largest absolute sample over both channels
};

// The failure text, ready for the failure line, when the loop stops early.
Outcome<RenderTotals> renderTrack(BlockRenderer& renderer, BlockSink& sink, int64_t targetFrames);

}  // namespace ravo::trackprep
