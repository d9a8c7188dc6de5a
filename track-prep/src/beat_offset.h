#pragma once
// Where the beats of a stretched stretch of a track really fell. R3 places a transient by the
// analysis frame that first meets it, so how early a beat comes out depends on the material as
// well as the speed: a codec's faint pre-echo, a noise floor or a bass note under the drums each
// move it by milliseconds. Measuring the beats themselves, on the opening of the track, lets the
// renderer put them where the reported latency says they are.
#include <cstdint>
#include <optional>
#include <vector>

namespace ravo::trackprep {

// Frames of a mono signal at 48 kHz where a strong attack begins: a rise of more than 12 dB over
// the level 20 to 60 ms before it, placed at the first sample reaching half the attack's peak.
std::vector<int64_t> strongOnsets(const std::vector<float>& mono);

// The median of how far the output's onsets lie from where the input's onsets belong (input frame
// ÷ speed + `delayFrames`), over the onsets that pair unambiguously; nothing when too few do.
std::optional<double> measuredBeatOffset(const std::vector<float>& input, const std::vector<float>& output, double speed,
                                         double delayFrames);

}  // namespace ravo::trackprep
