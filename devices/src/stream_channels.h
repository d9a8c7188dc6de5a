#pragma once
// How many channels a device has at one scope, read from its stream configuration. Caller's
// thread; every failure of the hardware reads gives 0, never an error.
#include "ravo/platform/audio_hardware.h"

#include <cstdint>

namespace ravo::devices {

// The sum of the channel counts of all buffers in the configuration at `scope` (input or output).
uint32_t streamChannels(const platform::AudioHardware& hardware, platform::AudioObjectId device,
                        platform::AudioScope scope);

}  // namespace ravo::devices
