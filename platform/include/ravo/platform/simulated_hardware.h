#pragma once
// Simulated hardware objects, scripted completely by a test: devices with ids, uids, names, stream
// configurations, channel names, alive flags and rates, any of whose reads can fail; a device list
// whose size or contents cannot be read; an output unit whose driver refuses a channel map or
// silently keeps another one.
//
// Threads: one thread at a time (the test's); the objects hold only their script and what was set.
// Failure: a scripted failure returns its status and leaves the caller's outputs untouched, as
// the real backends do. Nothing here raises.
#include "ravo/platform/audio_hardware.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ravo::platform {

// The status a scripted read failure returns. Callers treat every non-zero status alike; the value
// is only distinct so a test can tell it from the others.
inline constexpr OSStatus kSimulatedReadFailure = -50;
// The status of a channel-map read into a block too small for the map. (A stream configuration
// read into a short block instead copies what fits, as drivers do with variable-length lists.)
inline constexpr OSStatus kSimulatedBlockTooSmall = -10877;

// The reads of one device a script can make fail.
enum class SimulatedRead {
  name,
  uid,
  inputConfigurationSize,
  inputConfiguration,
  outputConfigurationSize,
  outputConfiguration,
  inputChannelNames,
  outputChannelNames,
  alive,
  rate,
};

struct SimulatedDevice {
  AudioObjectId id = 0;
  std::optional<std::string> name{};  // empty: the read succeeds without a text
  std::optional<std::string> uid{};
  std::vector<uint32_t> inputBuffers{};  // channel count of each buffer of the input configuration
  std::vector<uint32_t> outputBuffers{};
  // Channel names by channel number from 1; a number missing here reads as no text.
  std::map<uint32_t, std::string> inputNames{};
  std::map<uint32_t, std::string> outputNames{};
  uint32_t alive = 1;
  double nominalRate = 48000.0;
  std::set<SimulatedRead> failing{};
  // A configuration byte size the driver reports instead of the true one (a short one, say).
  std::optional<uint32_t> inputConfigurationByteSize{};
  std::optional<uint32_t> outputConfigurationByteSize{};
};

struct SimulatedMachine {
  std::vector<SimulatedDevice> devices{};  // listed in this order
  OSStatus listSizeStatus = kNoErr;      // non-zero: the size of the device list cannot be read
  OSStatus listStatus = kNoErr;          // non-zero: the device list itself cannot be read
};

class SimulatedHardware final : public AudioHardware {
public:
  explicit SimulatedHardware(SimulatedMachine machine) : machine_(std::move(machine)) {}

  OSStatus deviceListByteSize(uint32_t& byteSize) const override;
  OSStatus deviceList(uint32_t& byteSize, AudioObjectId* ids) const override;
  OSStatus text(AudioObjectId device, DeviceText property, AudioScope scope, uint32_t element,
                std::optional<std::string>& text) const override;
  OSStatus streamConfigurationByteSize(AudioObjectId device, AudioScope scope, uint32_t& byteSize) const override;
  OSStatus streamConfiguration(AudioObjectId device, AudioScope scope, uint32_t& byteSize,
                               std::byte* block) const override;
  OSStatus aliveFlag(AudioObjectId device, uint32_t& alive) const override;
  OSStatus nominalRate(AudioObjectId device, double& rate) const override;

private:
  // The device with `id` when `read` of it succeeds; nothing when it is unknown or scripted to fail.
  const SimulatedDevice* readable(AudioObjectId id, SimulatedRead read) const;

  SimulatedMachine machine_;
};

// How the driver behind a simulated unit treats channel maps.
struct SimulatedDriver {
  OSStatus setStatus = kNoErr;  // non-zero: every set is refused with this status
  OSStatus getStatus = kNoErr;  // non-zero: every read back fails with this status
  // Accepts the set, then reports this map instead (different or shorter) on reading back.
  std::optional<std::vector<int32_t>> keptMap{};
  // Reports this many bytes filled instead of the true count.
  std::optional<uint32_t> reportedByteSize{};
};

class SimulatedOutputUnit final : public OutputUnit {
public:
  explicit SimulatedOutputUnit(SimulatedDriver driver = {}) : driver_(std::move(driver)) {}

  OSStatus setChannelMap(AudioScope scope, uint32_t element, std::span<const int32_t> map) override;
  OSStatus channelMap(AudioScope scope, uint32_t element, std::span<int32_t> into, uint32_t& byteSize) const override;

  // The map the last accepted set left at `scope` and `element`, for tests to inspect.
  std::optional<std::vector<int32_t>> mapSet(AudioScope scope, uint32_t element) const;

private:
  SimulatedDriver driver_;
  std::map<std::pair<AudioScope, uint32_t>, std::vector<int32_t>> maps_;
};

}  // namespace ravo::platform
