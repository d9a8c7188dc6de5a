#pragma once
// StreamingRateConverter: the live rate converter between a device and the graph's 48 kHz. Each
// call renders exactly the upstream frames the requested output needs, no more, and converts them
// with libspeexdsp's resampler (a short polyphase filter at a fixed ratio), so the converter adds
// only its filter's delay: nothing is rendered ahead and nothing waits in a FIFO.
//
// The resampler steps through its input by the reduced ratio num/den (input frames per output
// frame) in whole numbers; the converter keeps the same count beside it to know, before rendering,
// how many input frames the next `frames` outputs reach. An input frame the resampler has not yet
// taken (it can stop one short when upsampling) waits for the next call.
//
// Threads: construction and reset on the main thread, produce on the render thread (it allocates,
// locks and blocks on nothing). Failure: error() holds the resampler's text when it could not be
// made; produce gives a status when upstream fails or a call asks for more than the buffers hold.
#include "render_plan.h"

#include <speex/speex_resampler.h>

#include <cstdint>

namespace ravo::platform {

class StreamingRateConverter final : public RateConverter {
public:
  // The resampler's quality (0–10), the shortest filters that keep images and aliases of the
  // audible band 80 dB below the signal at every device rate. Upsampling needs less than
  // downsampling, whose filter must also stop what lies between the two Nyquist frequencies:
  // 3 (48 taps: 0.54 ms at 44.1 kHz) and 4 (64 taps, 0.75 ms at 48 kHz). One step up on each would
  // take the live path over its 1.5 ms budget at 44.1 kHz.
  static constexpr int kUpsamplingQuality = 3;
  static constexpr int kDownsamplingQuality = 4;

  StreamingRateConverter(double inputRate, double outputRate, uint32_t channels, uint32_t maximumFrames);
  ~StreamingRateConverter() override;

  OSStatus produce(uint32_t frames) override;
  void reset() override;

  // The most output frames one call may ask for, so that its input fits the upstream buffers.
  uint32_t maximumOutputFrames() const;
  // The filter's delay, in output frames.
  double delayFrames() const;
  // Calls that could not give exactly what the count said (0 unless the count and the resampler
  // disagree): each padded or dropped a frame.
  uint64_t slips() const { return slips_; }

private:
  // Input frames (held ones included) that the next `frames` outputs reach.
  uint64_t inputFor(uint32_t frames) const;

  SpeexResamplerState* resampler_ = nullptr;
  uint32_t maximumFrames_;
  uint32_t num_ = 1;  // input frames per output frame, reduced
  uint32_t den_ = 1;
  // The resampler's position: the held input frame it reads next, and the fraction past it (in
  // 1/den_).
  uint64_t position_ = 0;
  uint64_t fraction_ = 0;
  // Input frames rendered but not yet taken, followed by this call's new ones.
  PcmBuffer input_;
  uint32_t held_ = 0;
  uint64_t slips_ = 0;
};

}  // namespace ravo::platform
