#pragma once
// One side of a live device: the JACK device it plays on, that side's stream formats, and its
// channel map as connections between the device's ports and the engine's own.
//
// The input unit's device side is input scope of element 1 (the device's capture ports) and its
// map sits on its engine side, output scope of element 1; the output unit's device side is output
// scope of element 0 (the playback ports) and its map sits at input scope of element 0. Each unit
// keeps its own device; a stream usually selects the same one on both.
//
// Threads: the main thread.
// Failure: statuses from jack_backend.h; a device whose ports are gone reads as kJackUnknownDevice.
#include "jack_device_ids.h"
#include "jack_devices.h"
#include "jack_routing.h"
#include "ravo/platform/live_device.h"

#include <jack/jack.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ravo::platform::jack {

class JackDeviceUnit final : public DeviceUnit {
public:
  enum class Direction { input, output };

  JackDeviceUnit(Direction direction, jack_client_t* client, std::span<jack_port_t* const> enginePorts,
                 std::shared_ptr<JackDeviceIds> ids, JackRoute& route);

  OSStatus setCurrentDevice(AudioObjectId device) override;
  OSStatus streamFormat(AudioScope scope, uint32_t element, AudioFormat& format) const override;
  OSStatus setChannelMap(AudioScope scope, uint32_t element, std::span<const int32_t> map) override;
  OSStatus channelMap(AudioScope scope, uint32_t element, std::span<int32_t> into, uint32_t& byteSize) const override;

  // The uid of the device this side plays on; nothing until one is chosen.
  const std::optional<std::string>& selectedUid() const { return uid_; }

private:
  // The selected device as the server shows it now; the status says why there is none.
  OSStatus currentDevice(std::optional<JackDevice>& device) const;
  uint32_t element() const;
  AudioScope deviceScope() const;
  AudioScope mapScope() const;

  Direction direction_;
  jack_client_t* client_;
  std::span<jack_port_t* const> enginePorts_;
  std::shared_ptr<JackDeviceIds> ids_;
  JackRoute& route_;
  std::optional<std::string> uid_;
};

}  // namespace ravo::platform::jack
