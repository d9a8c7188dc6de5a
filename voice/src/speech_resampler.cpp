#include "ravo/voice/speech_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace ravo::voice {

namespace {

constexpr const char* kRateRefused = "The capture rate cannot be converted for listening.";
// Output room per call beyond the exact ratio: the filter may release a little more than the
// input it was just given.
constexpr size_t kOutputSlack = 64;

}  // namespace

struct SpeechResampler::Filter {
  soxr_t soxr;
};

void SpeechResampler::FilterDeleter::operator()(Filter* filter) const {
  soxr_delete(filter->soxr);
  delete filter;
}

std::optional<SpeechResampler> SpeechResampler::create(double inputRate, std::string* error) {
  if (!(inputRate > 0) || !std::isfinite(inputRate)) {
    if (error != nullptr) *error = kRateRefused;
    return std::nullopt;
  }
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
  // No dither: its noise is seeded anew each run, so the same sound would reach the recognizer as
  // different samples each time, and it adds nothing a recognizer can hear.
  io.flags |= SOXR_NO_DITHER;
  // Medium quality: speech recognition gains nothing from the high-quality filter's extra cost.
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  soxr_error_t failure = nullptr;
  soxr_t soxr = soxr_create(inputRate, kSpeechRate, 1, &failure, &io, &quality, nullptr);
  if (failure != nullptr || soxr == nullptr) {
    if (soxr != nullptr) soxr_delete(soxr);
    if (error != nullptr) *error = kRateRefused;
    return std::nullopt;
  }
  return SpeechResampler(new Filter{soxr}, kSpeechRate / inputRate);
}

void SpeechResampler::process(const float* samples, size_t count, std::vector<int16_t>& out) {
  size_t consumed = 0;
  // soxr takes at most what fits in the output it is given; loop until all input is in.
  do {
    const size_t room = static_cast<size_t>(std::ceil(double(count - consumed) * ratio_)) + kOutputSlack;
    const size_t start = out.size();
    out.resize(start + room);
    size_t taken = 0;
    size_t produced = 0;
    soxr_process(filter_->soxr, samples + consumed, count - consumed, &taken, out.data() + start, room, &produced);
    out.resize(start + produced);
    consumed += taken;
    if (taken == 0 && produced == 0) break;
  } while (consumed < count);
}

void SpeechResampler::flush(std::vector<int16_t>& out) {
  size_t produced = 0;
  do {
    const size_t start = out.size();
    out.resize(start + kOutputSlack * 16);
    soxr_process(filter_->soxr, nullptr, 0, nullptr, out.data() + start, kOutputSlack * 16, &produced);
    out.resize(start + produced);
  } while (produced > 0);
}

}  // namespace ravo::voice
