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
// start delay silenced, it puts source time t at t ÷ speed + the start delay it reports. R3 puts
// beats early at low speeds, by an amount that depends on the material, so the first 20 s of
// output are held back while their beats are found and paired with the source's, then the whole
// track is shifted by the median lead (bench-track-prep-alignment: the median within 1 ms at every
// speed, on material it was not tuned on too). Offline mode (study, then process) places beats
// exactly as padded real-time mode does, but reads and analyses the whole file once more first.
#include "block_renderer.h"
#include "stereo_feed.h"

#include <rubberband/RubberBandStretcher.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo::trackprep {

class StretchRenderer final : public BlockRenderer {
public:
  // `maximumFrames` bounds one render call; `targetFrames` is the length that will be asked for.
  StretchRenderer(StereoFeed& feed, double speed, uint32_t maximumFrames, int64_t targetFrames);

  RenderResult render(uint32_t frames, platform::PcmBuffer& into) override;

  // The stretcher's start delay in seconds at 48 kHz: how late the slowed audio begins.
  double latencySeconds() const;

private:
  // What one pull from the stretcher gave: `frames` written, or why not; `nonFinite` when the
  // source held a sample that is not a number.
  struct Pulled {
    RenderStatus status;
    size_t frames;
    std::optional<std::string> thrown;
    bool nonFinite = false;
  };
  void feedStartPad(uint32_t wanted);
  // Feeds the stretcher until it holds `frames` and retrieves them; the fed source frames, mixed
  // to mono, are appended to `fedMono` when it is given.
  Pulled pull(uint32_t frames, float* left, float* right, std::vector<float>* fedMono);
  // Renders the opening, measures where its beats fell and holds it, shifted so they fall at
  // input time ÷ speed + start delay; nothing when the source is not finite.
  std::optional<RenderResult> renderOpening();
  RenderResult nonFiniteBlock(uint32_t frames, platform::PcmBuffer& into);

  StereoFeed& feed_;
  RubberBand::RubberBandStretcher stretcher_;
  double speed_;
  uint32_t maximumFrames_;
  size_t openingFrames_;
  std::vector<float> left_, right_;
  // Silent frames still to feed before the track, so its first frames come out whole and at
  // input time ÷ speed + start delay whatever the speed.
  size_t padFrames_ = 0;
  // Output frames still to silence at the start: exactly the start delay that is reported.
  size_t silentFrames_ = 0;
  // The opening output, shifted by the beats' lead, and how much of it has been handed out.
  bool openingRendered_ = false;
  std::vector<float> openingLeft_, openingRight_;
  size_t openingServed_ = 0;
};

}  // namespace ravo::trackprep
