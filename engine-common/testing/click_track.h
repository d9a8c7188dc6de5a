#pragma once
// Click tracks for measuring where beats land in prepared and recorded audio: the click that is
// written, its onset as it is found again, and a file's first channel to search.
#include <cstdint>
#include <string>
#include <vector>

namespace ravo::testing {

// A kick drum's attack, `t` seconds after it starts: a falling chirp under a fast decay, sharp
// enough for a time-stretcher to treat as a transient.
double kickClick(double t);

// The first frame in [begin, end) whose level reaches half the peak of that stretch: the onset of
// the one click it holds; -1 when that peak is `quietest` or lower.
int64_t clickOnset(const std::vector<float>& samples, int64_t begin, int64_t end, float quietest = 0.0f);

// The first channel of an audio file libsndfile reads; empty when it cannot.
std::vector<float> readFirstChannel(const std::string& path);

}  // namespace ravo::testing
