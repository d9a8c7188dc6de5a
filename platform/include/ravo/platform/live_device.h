#pragma once
// The hardware side of an engine that renders live: a device stream whose real-time thread calls
// the engine once per period, the two device units (input and output) the engine's input and
// output nodes stand on, and the backend that makes them and lists the machine's devices.
//
// Threads: everything runs on the caller's (main) thread except `LiveRenderer::renderLive`, which
// the device's real-time thread calls, `LiveDevice::isRunning`, which any thread may ask, and the
// configuration-change handler, which a thread of the backend's calls (never the real-time one).
// Failure: unit calls return a status (kNoErr on success) and leave their outputs as they were on
// failure; starting a stream gives the backend's text. Nothing here throws.
#include "ravo/platform/audio_format.h"
#include "ravo/platform/audio_hardware.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ravo::platform {

// Where the two sides of a device unit sit, as the hardware start addresses them: the input
// unit's device side is input scope of element 1 and its engine side output scope of element 1;
// the output unit's engine side is input scope of element 0 and its device side output scope of
// element 0.
inline constexpr uint32_t kInputElement = 1;
inline constexpr uint32_t kOutputElement = 0;

// The engine side of a live stream, called on the device's real-time thread once per period. It
// must not allocate, lock, block or log.
class LiveRenderer {
public:
  virtual ~LiveRenderer() = default;
  // `input` holds `inputFrames` frames of each of the stream's engine input channels (the device
  // channels the input map chose); `output` wants `outputFrames` frames of each engine output
  // channel, which the device spreads over its channels by the output map. Frame counts differ
  // only when the input and output run at different rates. `deviceFrame` is the device clock
  // (output frames) at the period's first frame: a jump past the previous period's end means
  // periods were dropped, and the engine's own timeline jumps with it.
  virtual void renderLive(const float* const* input, uint32_t inputFrames, float* const* output,
                          uint32_t outputFrames, uint64_t deviceFrame) noexcept = 0;
  // Output frames the engine delays its input by, beyond the period the device itself adds, for
  // the device to report to other programs. Any thread.
  virtual uint32_t latencyFrames() const noexcept { return 0; }
};

// One side of a device as the engine sees it: which device it plays on, the device side's stream
// format, and the channel map between device channels and engine channels.
class DeviceUnit : public OutputUnit {
public:
  // Chooses the device this side plays on.
  virtual OSStatus setCurrentDevice(AudioObjectId device) = 0;
  // The stream format at `scope` and `element` (the device side's rate is the hardware rate).
  virtual OSStatus streamFormat(AudioScope scope, uint32_t element, AudioFormat& format) const = 0;
};

// A live stream on one device, made by a backend for one engine.
class LiveDevice {
public:
  virtual ~LiveDevice() = default;

  virtual DeviceUnit& inputUnit() = 0;
  virtual DeviceUnit& outputUnit() = 0;

  // Opens the stream with `inputChannels` engine input channels and `outputChannels` engine output
  // channels and starts calling `renderer`; the backend's text when it cannot.
  virtual std::optional<std::string> start(LiveRenderer& renderer, uint32_t inputChannels,
                                           uint32_t outputChannels) = 0;
  // Returns once `renderer` will not be called again, without waiting on the device (a hung
  // device must not hang the caller). Harmless when not started.
  virtual void stop() = 0;
  // Started and not stopped by the device itself (a server that went away).
  virtual bool isRunning() const = 0;
  // The largest period the device asks for in one call, in output frames.
  virtual uint32_t maximumFrames() const = 0;

  // Called when the device's configuration changes under a running stream: the server went away,
  // its rate or period changed, a device the stream stands on went or changed its ports, or a
  // connection of the route was removed.
  // Installed before start; called on a thread of the backend's, never the real-time thread.
  virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

// What the programs reach the machine's audio through.
class AudioBackend {
public:
  virtual ~AudioBackend() = default;
  // The machine's devices for the inventory; each scan asks afresh.
  virtual const AudioHardware& hardware() = 0;
  // A new live stream for one engine; null when the backend cannot make one.
  virtual std::unique_ptr<LiveDevice> makeLiveDevice() = 0;
};

}  // namespace ravo::platform
