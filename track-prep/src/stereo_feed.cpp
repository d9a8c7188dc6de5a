#include "stereo_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ravo::trackprep {

namespace {
// Source frames read per call into libsndfile: small enough to keep the queue short, large
// enough that the per-call cost of the decoder and converter does not show.
constexpr int64_t kReadFrames = 1024;
// Room beyond the exact rate ratio for the converter's rounding, in frames.
constexpr size_t kConverterSlack = 64;
}  // namespace

StereoFeed::StereoFeed(SourceFile& source, uint32_t maximumFrames)
    : source_(source), channels_(source.channels()), chunk_(size_t(kReadFrames) * channels_) {
  const bool converts = source.sampleRate() != kOutputRate;
  convertedCapacity_ = converts
                           ? size_t(std::ceil(double(kReadFrames) * kOutputRate / source.sampleRate())) + kConverterSlack
                           : size_t(kReadFrames);
  converted_.resize(convertedCapacity_ * channels_);
  queue_.resize((size_t(maximumFrames) + convertedCapacity_) * channels_);
  if (converts) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // The engine mixers' quality (HQ), but with intermediate rather than linear phase: a
    // linear-phase filter rings ahead of a sharp attack, and that pre-echo is enough for the
    // stretcher to take the beat one analysis hop early (about 2 ms at 0.6 from a 44.1 or 96 kHz
    // file).
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_INTERMEDIATE_PHASE);
    soxr_ = soxr_create(source.sampleRate(), kOutputRate, channels_, &error, &io, &quality, nullptr);
    if (error) setupError_ = std::string(error);
  }
}

StereoFeed::~StereoFeed() {
  if (soxr_) soxr_delete(soxr_);
}

void StereoFeed::appendConverted(const float* interleaved, size_t frames) {
  std::memcpy(queue_.data() + queued_ * channels_, interleaved, frames * channels_ * sizeof(float));
  queued_ += frames;
}

// Adds at least one frame to the queue: decoded, converted, or silence once both have ended.
std::optional<std::string> StereoFeed::refill() {
  const size_t room = queue_.size() / channels_ - queued_;
  if (!fileEnded_) {
    auto read = source_.read(chunk_.data(), kReadFrames);
    if (!read) return read.error();
    const auto frames = static_cast<size_t>(read.value());
    if (frames < size_t(kReadFrames)) fileEnded_ = true;
    if (!soxr_) {
      appendConverted(chunk_.data(), frames);
    } else {
      size_t used = 0, made = 0;
      soxr_error_t error = soxr_process(soxr_, chunk_.data(), frames, &used, converted_.data(),
                                        std::min(room, convertedCapacity_), &made);
      if (error) return std::string(error);
      appendConverted(converted_.data(), made);
    }
    if (!fileEnded_ || queued_ > 0) return std::nullopt;
  }
  if (soxr_ && !converterDrained_) {
    // No input tells the converter the stream has ended: it hands out what it still holds.
    size_t used = 0, made = 0;
    soxr_error_t error = soxr_process(soxr_, nullptr, 0, &used, converted_.data(), std::min(room, convertedCapacity_), &made);
    if (error) return std::string(error);
    appendConverted(converted_.data(), made);
    if (made > 0) return std::nullopt;
    converterDrained_ = true;
  }
  const size_t silence = std::min(room, convertedCapacity_);
  std::memset(queue_.data() + queued_ * channels_, 0, silence * channels_ * sizeof(float));
  queued_ += silence;
  return std::nullopt;
}

std::optional<std::string> StereoFeed::produce(uint32_t frames, float* left, float* right) {
  while (queued_ < frames) {
    if (auto error = refill()) return error;
  }
  const float* from = queue_.data();
  if (channels_ == 1) {
    std::memcpy(left, from, size_t(frames) * sizeof(float));
    std::memcpy(right, from, size_t(frames) * sizeof(float));
  } else {
    for (uint32_t i = 0; i < frames; ++i) {
      left[i] = from[2 * size_t(i)];
      right[i] = from[2 * size_t(i) + 1];
    }
  }
  queued_ -= frames;
  std::memmove(queue_.data(), queue_.data() + size_t(frames) * channels_, queued_ * channels_ * sizeof(float));
  return std::nullopt;
}

}  // namespace ravo::trackprep
