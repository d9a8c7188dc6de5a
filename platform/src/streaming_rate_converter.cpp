// StreamingRateConverter: exact per-call input counts for libspeexdsp's fixed-ratio resampler.
#include "streaming_rate_converter.h"

#include <cmath>
#include <cstring>

namespace ravo::platform {
namespace {

// Room for input frames the resampler left for the next call: at most one when upsampling, none
// when downsampling; a few more cost nothing.
constexpr uint32_t kHeldFrames = 8;

constexpr const char* kResamplerFailure = "The live rate converter could not be made.";

// The resampler takes whole rates; one that rounds to 0 is refused by the constructor before it
// gets there.
uint32_t wholeRate(double rate) { return static_cast<uint32_t>(std::llround(rate)); }

}  // namespace

StreamingRateConverter::StreamingRateConverter(double inputRate, double outputRate, uint32_t channels,
                                               uint32_t maximumFrames)
    : RateConverter(inputRate, outputRate, channels, maximumFrames),
      maximumFrames_(maximumFrames),
      input_(AudioFormat{inputRate, channels}, maximumFrames + kHeldFrames) {
  int status = RESAMPLER_ERR_SUCCESS;
  const int quality = outputRate > inputRate ? kUpsamplingQuality : kDownsamplingQuality;
  if (wholeRate(inputRate) > 0 && wholeRate(outputRate) > 0) {
    resampler_ = speex_resampler_init(channels, wholeRate(inputRate), wholeRate(outputRate), quality, &status);
  }
  if (resampler_ == nullptr || status != RESAMPLER_ERR_SUCCESS) {
    error_ = kResamplerFailure;
    return;
  }
  spx_uint32_t num = 1, den = 1;
  // The ratio comes back reduced: 44100 to 48000 gives 147/160.
  speex_resampler_get_ratio(resampler_, &num, &den);
  num_ = num;
  den_ = den;
}

StreamingRateConverter::~StreamingRateConverter() {
  if (resampler_ != nullptr) speex_resampler_destroy(resampler_);
}

void StreamingRateConverter::reset() {
  // The resampler's position and the counts beside it must return to zero together, or the next
  // produce would predict the wrong input. slips_ is kept.
  if (resampler_ != nullptr) speex_resampler_reset_mem(resampler_);
  position_ = 0;
  fraction_ = 0;
  held_ = 0;
  time_ = 0;
}

// Output k reads up to input frame position + floor((fraction + k·num) / den): the last of `frames`
// outputs reaches that frame for k = frames − 1.
uint64_t StreamingRateConverter::inputFor(uint32_t frames) const {
  // Needs frames of at least 1, since the subtraction is unsigned; produce returns early on 0.
  // From a fresh start at 147/160, 256 outputs reach frame 37485 / 160 = 234, so 235 input frames.
  return position_ + (fraction_ + uint64_t(frames - 1) * num_) / den_ + 1;
}

uint32_t StreamingRateConverter::maximumOutputFrames() const {
  // The two frames taken off leave room for the carried fraction and the extra frame inputFor
  // adds. With 512 at 147/160 this gives 555. maximumFrames_ must be at least 2.
  const uint64_t frames = uint64_t(maximumFrames_ - 2) * den_ / num_;
  return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(frames, output_.frameCapacity())));
}

double StreamingRateConverter::delayFrames() const {
  if (resampler_ == nullptr) return 0;
  return double(speex_resampler_get_input_latency(resampler_)) * den_ / num_;
}

OSStatus StreamingRateConverter::produce(uint32_t frames) {
  if (resampler_ == nullptr || last_ == nullptr) return kErrUninitialized;
  if (frames == 0) return kNoErr;
  if (frames > output_.frameCapacity()) return kErrFormatNotSupported;
  const uint64_t needed = inputFor(frames);
  const uint64_t fresh = needed > held_ ? needed - held_ : 0;
  // Checked before anything is rendered or counted, so a refused call leaves the stream's position
  // as it was.
  if (fresh > maximumFrames_ || held_ + fresh > input_.frameCapacity()) return kErrFormatNotSupported;
  if (fresh > 0) {
    if (OSStatus status = renderUpstream(static_cast<uint32_t>(fresh)); status != kNoErr) return status;
    for (uint32_t c = 0; c < channels_; ++c) {
      std::memcpy(input_.channel(c) + held_, upstream(c), size_t(fresh) * sizeof(float));
    }
  }
  const auto available = static_cast<uint32_t>(held_ + fresh);
  spx_uint32_t taken = available;
  spx_uint32_t made = frames;
  for (uint32_t c = 0; c < channels_; ++c) {
    // The call overwrites both counts with what it did, so each channel must be offered the full
    // amounts again.
    taken = available;
    made = frames;
    speex_resampler_process_float(resampler_, c, input_.channel(c), &taken, output_.channel(c), &made);
  }
  // The resampler's own position moves by the same whole-number steps as the count.
  const uint64_t step = fraction_ + uint64_t(frames) * num_;
  const uint64_t reached = position_ + step / den_;
  fraction_ = step % den_;
  // Downsampling can step past the input: at ratio 2/1, 256 outputs need 511 frames but reach 512,
  // so position_ keeps 1 to skip next time. Upsampling can stop short: one output at 147/160 takes
  // none, and the frame is held.
  const uint64_t expectedTaken = std::min<uint64_t>(reached, available);
  position_ = reached - expectedTaken;
  if (made != frames || taken != expectedTaken) {
    ++slips_;
    for (uint32_t c = 0; c < channels_; ++c) {
      float* out = output_.channel(c);
      // Missing outputs repeat the last sample made, or are silent if there was none; the call
      // still succeeds.
      const float last = made > 0 ? out[made - 1] : 0.0f;
      std::fill(out + made, out + frames, last);
    }
  }
  held_ = available - taken;
  for (uint32_t c = 0; c < channels_; ++c) {
    // Held frames move to the front, where the next call appends after them; memmove because the
    // two ranges can overlap.
    std::memmove(input_.channel(c), input_.channel(c) + taken, size_t(held_) * sizeof(float));
  }
  return kNoErr;
}

}  // namespace ravo::platform
