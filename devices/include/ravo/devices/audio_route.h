#pragma once
// A guitar route through one device: the input channel that carries the guitar, one (mono) or two
// (stereo) monitor outputs, and the channel maps the device's input and output units need.
//
// Threads: the caller's (the song engine's main thread, inside the hardware start); no state.
// Failure: an AudioRouteError whose message tells the guitarist what to do; the first failing
// check decides it. Building a route changes nothing on the device.
#include "ravo/json_line.h"

#include <cstdint>
#include <vector>

namespace ravo::devices {

struct AudioRoute {
  int32_t input = 0;             // device input channel of the guitar, from 0
  std::vector<int32_t> outputs;  // mono, or left then right; device output channels from 0
  // For the engine side of the input unit: both channels of the stereo engine stream take the
  // guitar channel, so the mono guitar arrives on both sides.
  std::vector<int32_t> inputMap;
  // For the device side of the output unit: one entry per device output channel, naming the
  // engine channel that feeds it (its position in `outputs`), -1 for silence.
  std::vector<int32_t> outputMap;

  bool operator==(const AudioRoute&) const = default;
};

// The route `request` ("device_uid", "input_channel", "output_channels") asks of `device`, a
// record from a fresh scan (audioDevices). Throws AudioRouteError.
AudioRoute makeAudioRoute(const Json& device, const Json& request);

}  // namespace ravo::devices
