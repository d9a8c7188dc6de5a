#pragma once
// Captured audio at the device's rate to what the recognizer takes: 16 kHz 16-bit mono. Streaming:
// one call per captured block, output as soon as the filter allows. Runs on the recognizer's
// worker thread (it allocates), never in an audio callback. One thread per instance.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo::voice {

inline constexpr double kSpeechRate = 16000.0;  // Hz: the rate of the acoustic model

class SpeechResampler {
public:
  // Nothing, with the reason in `error` when given, for a rate soxr refuses (zero, negative).
  static std::optional<SpeechResampler> create(double inputRate, std::string* error = nullptr);

  // Appends the converted samples of `count` mono float samples (full scale ±1, clipped) to `out`.
  void process(const float* samples, size_t count, std::vector<int16_t>& out);
  // Appends what the filter still holds, at the end of the stream.
  void flush(std::vector<int16_t>& out);

private:
  struct Filter;
  struct FilterDeleter {
    void operator()(Filter* filter) const;
  };
  SpeechResampler(Filter* filter, double ratio) : filter_(filter), ratio_(ratio) {}

  std::unique_ptr<Filter, FilterDeleter> filter_;
  double ratio_;  // output samples per input sample
};

}  // namespace ravo::voice
