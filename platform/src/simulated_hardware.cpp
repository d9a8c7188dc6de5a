// The simulated hardware objects: answers every read from the test's script.
#include "ravo/platform/simulated_hardware.h"

#include <algorithm>
#include <cstring>

namespace ravo::platform {
namespace {

constexpr uint32_t kIdBytes = sizeof(AudioObjectId);
constexpr uint32_t kMapEntryBytes = sizeof(int32_t);

// Goes through memcpy because a field in a byte block need not be aligned for uint32_t. The caller
// makes sure that the four bytes lie inside the block.
void writeField(std::byte* block, uint32_t offset, uint32_t value) { std::memcpy(block + offset, &value, sizeof value); }

// Every scope other than input gives the output buffers, so callers turn the global scope away
// first.
const std::vector<uint32_t>& buffersAt(const SimulatedDevice& device, AudioScope scope) {
  return scope == AudioScope::input ? device.inputBuffers : device.outputBuffers;
}

}  // namespace

// An unknown id and a read the script makes fail both give null, and callers report them alike.
// With a repeated id the first device answers. The pointer leads into `machine_.devices` and holds
// only while that list stays unchanged.
const SimulatedDevice* SimulatedHardware::readable(AudioObjectId id, SimulatedRead read) const {
  auto it = std::find_if(machine_.devices.begin(), machine_.devices.end(),
                         [id](const SimulatedDevice& device) { return device.id == id; });
  if (it == machine_.devices.end() || it->failing.contains(read)) return nullptr;
  return &*it;
}

OSStatus SimulatedHardware::deviceListByteSize(uint32_t& byteSize) const {
  if (machine_.listSizeStatus != kNoErr) return machine_.listSizeStatus;
  byteSize = static_cast<uint32_t>(machine_.devices.size()) * kIdBytes;
  return kNoErr;
}

// `byteSize` goes in as the room in `ids` and comes out as the bytes written. Room for two ids on
// a machine of three devices gives the first two and kNoErr; a partial id's worth of room is
// rounded away. A scripted failure leaves both arguments untouched.
OSStatus SimulatedHardware::deviceList(uint32_t& byteSize, AudioObjectId* ids) const {
  if (machine_.listStatus != kNoErr) return machine_.listStatus;
  const size_t count = std::min<size_t>(byteSize / kIdBytes, machine_.devices.size());
  for (size_t i = 0; i < count; ++i) ids[i] = machine_.devices[i].id;
  byteSize = static_cast<uint32_t>(count) * kIdBytes;
  return kNoErr;
}

OSStatus SimulatedHardware::text(AudioObjectId device, DeviceText property, AudioScope scope, uint32_t element,
                                 std::optional<std::string>& text) const {
  if (property == DeviceText::channelName) {
    if (scope != AudioScope::input && scope != AudioScope::output) return kSimulatedReadFailure;
    const bool input = scope == AudioScope::input;
    const SimulatedDevice* d =
        readable(device, input ? SimulatedRead::inputChannelNames : SimulatedRead::outputChannelNames);
    if (d == nullptr) return kSimulatedReadFailure;
    const auto& names = input ? d->inputNames : d->outputNames;
    auto it = names.find(element);
    // A channel without a name is a successful read with no text, which callers can tell from a
    // failed read.
    text = it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    return kNoErr;
  }
  // The device's name and uid exist only at the global scope on element 0; asking elsewhere fails
  // even for a device that has them.
  if (scope != AudioScope::global || element != 0) return kSimulatedReadFailure;
  const bool name = property == DeviceText::name;
  const SimulatedDevice* d = readable(device, name ? SimulatedRead::name : SimulatedRead::uid);
  if (d == nullptr) return kSimulatedReadFailure;
  text = name ? d->name : d->uid;
  return kNoErr;
}

OSStatus SimulatedHardware::streamConfigurationByteSize(AudioObjectId device, AudioScope scope,
                                                        uint32_t& byteSize) const {
  if (scope != AudioScope::input && scope != AudioScope::output) return kSimulatedReadFailure;
  const bool input = scope == AudioScope::input;
  const SimulatedDevice* d =
      readable(device, input ? SimulatedRead::inputConfigurationSize : SimulatedRead::outputConfigurationSize);
  if (d == nullptr) return kSimulatedReadFailure;
  const auto& reported = input ? d->inputConfigurationByteSize : d->outputConfigurationByteSize;
  // The script may report a size that disagrees with the block `streamConfiguration` builds, to
  // try a caller against a wrong size. Without one, the size follows from the number of buffers.
  byteSize = reported.value_or(streamConfigurationBytes(static_cast<uint32_t>(buffersAt(*d, scope).size())));
  return kNoErr;
}

OSStatus SimulatedHardware::streamConfiguration(AudioObjectId device, AudioScope scope, uint32_t& byteSize,
                                                std::byte* block) const {
  if (scope != AudioScope::input && scope != AudioScope::output) return kSimulatedReadFailure;
  const bool input = scope == AudioScope::input;
  const SimulatedDevice* d =
      readable(device, input ? SimulatedRead::inputConfiguration : SimulatedRead::outputConfiguration);
  if (d == nullptr) return kSimulatedReadFailure;
  const auto& buffers = buffersAt(*d, scope);
  const uint32_t count = static_cast<uint32_t>(buffers.size());
  // Built whole, then copied as far as the caller's block reaches: a driver asked with a short
  // size hands over a truncated list whose count still names every buffer.
  std::vector<std::byte> whole(streamConfigurationBytes(count));
  writeField(whole.data(), kStreamBufferCountOffset, count);
  for (uint32_t i = 0; i < count; ++i) writeField(whole.data(), streamBufferChannelsOffset(i), buffers[i]);
  // A whole of 20 bytes asked for with 12 gives 12, and asked for with 64 gives 20. The caller
  // learns from `byteSize` how much of its block was written.
  byteSize = std::min(byteSize, static_cast<uint32_t>(whole.size()));
  std::memcpy(block, whole.data(), byteSize);
  return kNoErr;
}

// A device that is not alive still answers here, with its scripted flag; the read fails only for
// an unknown id or a scripted failure.
OSStatus SimulatedHardware::aliveFlag(AudioObjectId device, uint32_t& alive) const {
  const SimulatedDevice* d = readable(device, SimulatedRead::alive);
  if (d == nullptr) return kSimulatedReadFailure;
  alive = d->alive;
  return kNoErr;
}

OSStatus SimulatedHardware::nominalRate(AudioObjectId device, double& rate) const {
  const SimulatedDevice* d = readable(device, SimulatedRead::rate);
  if (d == nullptr) return kSimulatedReadFailure;
  rate = d->nominalRate;
  return kNoErr;
}

// Keeps a copy per scope and element, replacing the earlier one, without checking the entries. An
// empty map counts as set. When the script refuses, the earlier map stays.
OSStatus SimulatedOutputUnit::setChannelMap(AudioScope scope, uint32_t element, std::span<const int32_t> map) {
  if (driver_.setStatus != kNoErr) return driver_.setStatus;
  maps_[{scope, element}] = std::vector<int32_t>(map.begin(), map.end());
  return kNoErr;
}

OSStatus SimulatedOutputUnit::channelMap(AudioScope scope, uint32_t element, std::span<int32_t> into,
                                         uint32_t& byteSize) const {
  if (driver_.getStatus != kNoErr) return driver_.getStatus;
  auto it = maps_.find({scope, element});
  if (it == maps_.end()) return kSimulatedReadFailure;
  // `keptMap` plays a driver that accepts one map and holds another. It answers only after some
  // map was set for this scope and element, because the lookup above comes first.
  const std::vector<int32_t>& kept = driver_.keptMap ? *driver_.keptMap : it->second;
  // The smaller of the two limits counts: a span of 8 entries with a `byteSize` of 8 has room for
  // 2. A longer map is refused whole, not cut short as a stream configuration is.
  const size_t capacity = std::min<size_t>(into.size(), byteSize / kMapEntryBytes);
  if (kept.size() > capacity) return kSimulatedBlockTooSmall;
  std::copy(kept.begin(), kept.end(), into.begin());
  // The scripted size changes only what is reported, not how many entries were copied.
  byteSize = driver_.reportedByteSize.value_or(static_cast<uint32_t>(kept.size()) * kMapEntryBytes);
  return kNoErr;
}

// Gives the map as the caller set it, even where `keptMap` makes `channelMap` answer otherwise.
std::optional<std::vector<int32_t>> SimulatedOutputUnit::mapSet(AudioScope scope, uint32_t element) const {
  auto it = maps_.find({scope, element});
  if (it == maps_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ravo::platform
