#pragma once
// What the song engine will play of a prepared song: the shortest loop and the most passes of
// one. The service refuses a loop outside them when it is set, rather than at the next render.
#include <cstdint>

namespace ravo::song {

inline constexpr int64_t kMinimumLoopFrames = 4'800;  // 0.1 s at 48 kHz
inline constexpr int64_t kMaximumRepeats = 32;

}  // namespace ravo::song
