#pragma once
// Hardware objects as the device inventory and the channel routing read them: the machine's audio
// devices (identity, per-scope stream configuration and channel names, alive flag, nominal rate)
// and the channel map of an output unit.
//
// Threads: every call runs on the caller's thread (the engines' main thread) and returns when the
// answer is known; none of it is for the render thread. Nothing here raises or keeps state for
// the caller between calls.
// Failure: every call returns a status, kNoErr on success; a failing call leaves its outputs as
// they were, so a caller that starts from a default keeps that default.
#include "ravo/platform/audio_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace ravo::platform {

// Identifies one hardware object (a device) for as long as the process lives.
using AudioObjectId = uint32_t;

// Where on an object a property lives. Devices keep their identity at global scope and their
// channels at input and output scope; units keep their engine side and device side apart the same way.
enum class AudioScope : uint32_t { global, input, output };

// The text properties of a device. `channelName` lives at input or output scope with the channel
// number, counted from 1, as element; the others at global scope, element 0.
enum class DeviceText : uint32_t { name, uid, channelName };

// A stream configuration is a buffer list in one block of bytes: an 8-byte head holding the buffer
// count (then padding), then 16 bytes per buffer holding its channel count, its data byte size
// and a data reference. Readers copy fields out with readStreamConfigurationField, so the block
// needs no particular alignment for them; it is still allocated 16-byte aligned, as the
// hardware layer expects of the blocks it fills.
inline constexpr uint32_t kStreamConfigurationHeadBytes = 8;
inline constexpr uint32_t kStreamBufferBytes = 16;
inline constexpr std::size_t kStreamConfigurationAlignment = 16;

constexpr uint32_t streamConfigurationBytes(uint32_t buffers) {
  return kStreamConfigurationHeadBytes + kStreamBufferBytes * buffers;
}

// Byte offsets of the fields a reader needs.
inline constexpr uint32_t kStreamBufferCountOffset = 0;
constexpr uint32_t streamBufferChannelsOffset(uint32_t buffer) {
  return kStreamConfigurationHeadBytes + kStreamBufferBytes * buffer;
}

// The 32-bit field at `offset` of a configuration block (the caller checks the block holds it).
inline uint32_t readStreamConfigurationField(const std::byte* block, uint32_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

class AudioHardware {
public:
  virtual ~AudioHardware() = default;

  // The byte size of the machine's device list: 4 bytes per device id.
  virtual OSStatus deviceListByteSize(uint32_t& byteSize) const = 0;
  // Fills `ids` with up to byteSize / 4 device ids in the system's order; byteSize comes back
  // as the bytes filled.
  virtual OSStatus deviceList(uint32_t& byteSize, AudioObjectId* ids) const = 0;

  // A text property. Success may still yield no text (`text` left empty): the device has none.
  virtual OSStatus text(AudioObjectId device, DeviceText property, AudioScope scope, uint32_t element,
                        std::optional<std::string>& text) const = 0;

  // The byte size of the stream configuration at input or output scope, then the configuration
  // itself into `block` (byteSize bytes, 16-byte aligned); byteSize comes back as the bytes filled.
  virtual OSStatus streamConfigurationByteSize(AudioObjectId device, AudioScope scope, uint32_t& byteSize) const = 0;
  virtual OSStatus streamConfiguration(AudioObjectId device, AudioScope scope, uint32_t& byteSize,
                                       std::byte* block) const = 0;

  // Non-zero while the device can be used.
  virtual OSStatus aliveFlag(AudioObjectId device, uint32_t& alive) const = 0;
  // The device's nominal sample rate in Hz; a driver may report a non-finite value.
  virtual OSStatus nominalRate(AudioObjectId device, double& rate) const = 0;
};

// The channel map of an output unit. Each entry names, for one channel on the receiving side,
// the channel on the sending side that feeds it (-1: silence). On the engine side of the input
// element the entries name device input channels; on the device side of the output element they
// name engine output channels.
class OutputUnit {
public:
  virtual ~OutputUnit() = default;

  // Sets the whole map in one call.
  virtual OSStatus setChannelMap(AudioScope scope, uint32_t element, std::span<const int32_t> map) = 0;
  // Reads the map into `into`; byteSize goes in as the bytes `into` holds (4 per entry) and comes
  // back as the bytes filled.
  virtual OSStatus channelMap(AudioScope scope, uint32_t element, std::span<int32_t> into,
                              uint32_t& byteSize) const = 0;
};

}  // namespace ravo::platform
