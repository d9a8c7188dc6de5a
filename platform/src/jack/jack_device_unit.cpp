// JackDeviceUnit: device selection, stream formats and channel maps of one side of a live device.
#include "jack_device_unit.h"

#include "ravo/platform/jack_backend.h"

#include <algorithm>

namespace ravo::platform::jack {
namespace {

constexpr uint32_t kMapEntryBytes = sizeof(int32_t);

}  // namespace

// The ports span and the route are borrowed, as is the client; all three must outlive the unit.
JackDeviceUnit::JackDeviceUnit(Direction direction, jack_client_t* client, std::span<jack_port_t* const> enginePorts,
                               std::shared_ptr<JackDeviceIds> ids, JackRoute& route)
    : direction_(direction), client_(client), enginePorts_(enginePorts), ids_(std::move(ids)), route_(route) {}

uint32_t JackDeviceUnit::element() const { return direction_ == Direction::input ? kInputElement : kOutputElement; }

AudioScope JackDeviceUnit::deviceScope() const {
  return direction_ == Direction::input ? AudioScope::input : AudioScope::output;
}

// The engine side, where the map of either unit sits.
AudioScope JackDeviceUnit::mapScope() const {
  return direction_ == Direction::input ? AudioScope::output : AudioScope::input;
}

// Scans the server on each call, so the ports are current. On failure the device argument is left
// as it was.
OSStatus JackDeviceUnit::currentDevice(std::optional<JackDevice>& device) const {
  if (!uid_) return kJackNoDeviceSelected;
  for (JackDevice& candidate : scanDevices(client_)) {
    if (candidate.uid == *uid_) {
      device = std::move(candidate);
      return kNoErr;
    }
  }
  return kJackUnknownDevice;
}

// The id must have been given out and its device must be present now; otherwise the earlier
// selection stays.
OSStatus JackDeviceUnit::setCurrentDevice(AudioObjectId id) {
  const std::optional<std::string> uid = ids_->uidOf(id);
  if (!uid) return kJackUnknownDevice;
  const std::vector<JackDevice> devices = scanDevices(client_);
  const bool present =
      std::any_of(devices.begin(), devices.end(), [&uid](const JackDevice& d) { return d.uid == *uid; });
  if (!present) return kJackUnknownDevice;
  // Keeps the uid rather than the scanned device, so one that goes away and returns under the same
  // uid is found again without a new selection.
  uid_ = uid;
  return kNoErr;
}

// Both sides run at the server's rate and differ only in channels. For an input unit with 2 engine
// ports on a device with 8 capture ports, output scope gives 2 channels and input scope gives 8.
OSStatus JackDeviceUnit::streamFormat(AudioScope scope, uint32_t element, AudioFormat& format) const {
  if (element != this->element()) return kJackInvalidPlace;
  const double rate = static_cast<double>(jack_get_sample_rate(client_));
  // The engine side is answered before any device lookup, so it works with no device selected.
  if (scope == mapScope()) {
    format = AudioFormat{rate, static_cast<uint32_t>(enginePorts_.size())};
    return kNoErr;
  }
  if (scope != deviceScope()) return kJackInvalidPlace;
  std::optional<JackDevice> device;
  if (const OSStatus status = currentDevice(device); status != kNoErr) return status;
  const auto& ports = direction_ == Direction::input ? device->captures : device->playbacks;
  format = AudioFormat{rate, static_cast<uint32_t>(ports.size())};
  return kNoErr;
}

OSStatus JackDeviceUnit::setChannelMap(AudioScope scope, uint32_t element, std::span<const int32_t> map) {
  if (scope != mapScope() || element != this->element()) return kJackInvalidPlace;
  std::optional<JackDevice> device;
  if (const OSStatus status = currentDevice(device); status != kNoErr) return status;
  // Filled with the connections the map led to, then moved into the route for this side.
  std::vector<JackConnection> made;
  const bool input = direction_ == Direction::input;
  const OSStatus status = input ? applyInputMap(client_, *device, enginePorts_, map, made)
                                : applyOutputMap(client_, *device, enginePorts_, map, made);
  // An invalid map changed nothing. Otherwise what was made stands even when a later connection
  // was refused: the route is what the server holds.
  if (status != kJackInvalidMap) route_.set(input ? JackRoute::Side::input : JackRoute::Side::output, std::move(made));
  return status;
}

// On entry byteSize is the room in bytes; on success it becomes the bytes written. On failure
// neither it nor the block changes.
OSStatus JackDeviceUnit::channelMap(AudioScope scope, uint32_t element, std::span<int32_t> into,
                                    uint32_t& byteSize) const {
  if (scope != mapScope() || element != this->element()) return kJackInvalidPlace;
  std::optional<JackDevice> device;
  if (const OSStatus status = currentDevice(device); status != kNoErr) return status;
  // No map is stored in this class; it is read anew from the client and the device's current
  // ports.
  const std::vector<int32_t> map = direction_ == Direction::input ? readInputMap(client_, *device, enginePorts_)
                                                                  : readOutputMap(client_, *device, enginePorts_);
  // The smaller of the two limits holds, with partial entries dropped: a byteSize of 10 has room
  // for 2 entries of 4 bytes, so a map of 3 is refused.
  const size_t capacity = std::min<size_t>(into.size(), byteSize / kMapEntryBytes);
  if (map.size() > capacity) return kJackBlockTooSmall;
  std::copy(map.begin(), map.end(), into.begin());
  byteSize = static_cast<uint32_t>(map.size()) * kMapEntryBytes;
  return kNoErr;
}

}  // namespace ravo::platform::jack
