#pragma once
// Applying a route's channel maps to an output unit and proving afterwards that the driver kept
// them.
//
// Threads: the caller's (the song engine's main thread, inside the hardware start); no state.
// Failure: an AudioRouteError for the guitarist. A failed set or verify leaves the unit as the
// driver left it; stopping the engine is the hardware start's job.
#include "ravo/platform/audio_hardware.h"

#include <cstdint>
#include <span>

namespace ravo::devices {

// Sets `map` whole, in one call, at `scope` and `element`. Throws AudioRouteError naming the
// driver's status when it refuses.
void setAudioChannelMap(platform::OutputUnit& unit, platform::AudioScope scope, uint32_t element,
                        std::span<const int32_t> map);

// Reads the map at `scope` and `element` back and throws AudioRouteError unless it is `map`
// exactly: the read succeeds, fills 4 bytes per entry and every entry matches.
void verifyAudioChannelMap(const platform::OutputUnit& unit, platform::AudioScope scope, uint32_t element,
                           std::span<const int32_t> map);

}  // namespace ravo::devices
