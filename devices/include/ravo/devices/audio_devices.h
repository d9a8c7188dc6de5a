#pragma once
// The machine's audio devices as plain records, for the guitarist to choose from and for the
// hardware start and route checks to read back.
//
// Threads: runs on the caller's thread (an engine's main thread, the probe's main thread); takes
// no locks and keeps nothing between calls, so every call is a fresh scan.
// Failure: only when the device list itself cannot be read, as an AudioRouteError. A device whose
// properties cannot be read is still listed, with fallback values and a routing reason.
#include "ravo/json_line.h"
#include "ravo/platform/audio_hardware.h"

namespace ravo::devices {

// One record per listed device, in the system's order, each an object with the keys "id", "uid",
// "name", "inputs", "outputs", "input_names", "output_names", "sample_rate", "alive",
// "routing_supported" and "routing_reason". The system's private default aggregate is left out.
// Throws AudioRouteError when the device list cannot be read.
Json audioDevices(const platform::AudioHardware& hardware);

// The song engine's "devices" action: the inventory unchanged.
Json devices(const platform::AudioHardware& hardware);

}  // namespace ravo::devices
