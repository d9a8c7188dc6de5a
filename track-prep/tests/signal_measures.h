#pragma once
// Measures of a prepared track that need no FFT: the frequency of a steady tone from its zero
// crossings, and the rate of a train of onsets from its envelope.
#include <cstddef>
#include <vector>

namespace ravo::trackprep::testing {

// Frequency in Hz of the tone in samples [begin, end), from the positions of its upward zero
// crossings interpolated between samples.
double toneFrequency(const std::vector<float>& samples, size_t begin, size_t end, double rate);

// Onsets per second in [begin, end): the mean spacing of the points where the level rises
// through half the peak after at least `quietFrames` below it.
double onsetRate(const std::vector<float>& samples, size_t begin, size_t end, double rate, size_t quietFrames);

// Root mean square of samples [begin, end).
double rms(const std::vector<float>& samples, size_t begin, size_t end);

}  // namespace ravo::trackprep::testing
