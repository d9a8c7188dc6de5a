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
// to many times.
//
// Real-time mode streams with fixed memory. Fed its preferred start pad, with the output of its
// start delay silenced, it puts source time t at t ÷ speed + the start delay it reports; a short
// lead of silence then moves the beats, which R3 places early at low speeds, onto that time too
// (bench-track-prep-alignment: median within 10 frames at every speed on clicks it was not tuned
// on). Offline mode (study, then process) places beats exactly as padded real-time mode does, but
// reads and analyses the whole file once more first.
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
  void feedStartPad(uint32_t wanted);

  StereoFeed& feed_;
  RubberBand::RubberBandStretcher stretcher_;
  uint32_t maximumFrames_;
  std::vector<float> left_, right_;
  // Silent frames still to feed before the track, so its first frames come out whole and at
  // input time ÷ speed + start delay whatever the speed.
  size_t padFrames_ = 0;
  // Output frames still to silence at the start: exactly the start delay that is reported.
  size_t silentFrames_ = 0;
  // Silent frames still to put before everything the stretcher gives: the beats' lead.
  size_t leadFrames_ = 0;
};

}  // namespace ravo::trackprep
