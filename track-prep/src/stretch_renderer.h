#pragma once
// The slowed track, block by block: the 48 kHz stereo feed through Rubber Band, which keeps the
// pitch while it lengthens the time. The stretcher pulls as much input as it needs for each
// block (less than the block when slowing down), so the feed is read on demand rather than
// pushed at the block rate.
//
// Engine: R3 ("finer") in real-time mode. Measured here on 60 s of 48 kHz stereo at speed 0.75:
// R3 keeps a drum-like transient whole (all of its energy within 20 ms, against 83 % for R2) and
// a steady three-tone chord at 15 dB signal-to-residual against 4 dB for R2; R2 is about 2.3
// times faster (~20× against ~9× real time), but a practice track is prepared once and listened
// to many times. Real-time mode streams with fixed memory and reports its start delay, which the
// caller uses to align the slowed track; offline mode would need a second pass over the file.
#include "block_renderer.h"
#include "stereo_feed.h"

#include <rubberband/RubberBandStretcher.h>

#include <memory>
#include <vector>

namespace ravo::trackprep {

class StretchRenderer final : public BlockRenderer {
public:
  // `maximumFrames` bounds one render call.
  StretchRenderer(StereoFeed& feed, double speed, uint32_t maximumFrames);

  RenderResult render(uint32_t frames, platform::PcmBuffer& into) override;

  // The stretcher's start delay in seconds at 48 kHz: how late the slowed audio begins.
  double latencySeconds() const;

private:
  StereoFeed& feed_;
  RubberBand::RubberBandStretcher stretcher_;
  uint32_t maximumFrames_;
  std::vector<float> left_, right_;
};

}  // namespace ravo::trackprep
