/*
 * Measures a render's RMS and peak in one pass over both channels, and turns the result into JSON
 * for replies.
 */
#include "audio_stats.h"

#include "host_failure.h"

#include <algorithm>
#include <cmath>

namespace ravo::tone {

AudioStats stats(std::span<const float> samples) {
  if (samples.empty()) throw HostFailure(kBadRenderedAudioMessage);
  double sumOfSquares = 0;
  double peak = 0;
  for (float sample : samples) {
    if (!std::isfinite(sample)) throw HostFailure(kBadRenderedAudioMessage);
    // In 64 bits the square of even the largest finite float cannot overflow to infinity.
    const double x = sample;
    sumOfSquares += x * x;
    peak = std::max(peak, std::fabs(x));
  }
  return AudioStats{std::sqrt(sumOfSquares / static_cast<double>(samples.size())), peak};
}

Json statsJson(const AudioStats& stats) { return Json{{"peak", stats.peak}, {"rms", stats.rms}}; }

}  // namespace ravo::tone
