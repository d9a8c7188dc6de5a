// JackInventory: device list, identity, stream configurations, channel names, alive flag and
// rate, from a snapshot of the server's physical ports taken at the start of each scan.
#include "jack_inventory.h"

#include "ravo/platform/jack_backend.h"
#include "ravo/utf8.h"

#include <algorithm>
#include <cstring>

namespace ravo::platform::jack {
namespace {

// The inventory's own client; it owns no ports, so live devices never take it for a device.
constexpr const char* kInventoryClientName = "Ravo Tone devices";

// Both list calls count in this unit: deviceListByteSize multiplies by it and deviceList divides
// by it.
constexpr uint32_t kIdBytes = sizeof(AudioObjectId);
// JACK ports are mono: one buffer of one channel per port.
constexpr uint32_t kChannelsPerPort = 1;

// Copies bytes instead of writing through a cast pointer, so `offset` needs no particular
// alignment. The caller keeps offset + sizeof value inside the block.
void writeField(std::byte* block, uint32_t offset, uint32_t value) {
  std::memcpy(block + offset, &value, sizeof value);
}

// Null for a scope that is neither input nor output, which callers turn into kJackInvalidPlace.
// The result points into the snapshot entry, so it is used only while the lock is held.
const std::vector<JackDevicePort>* portsAt(const JackDevice& device, AudioScope scope) {
  if (scope == AudioScope::input) return &device.captures;
  if (scope == AudioScope::output) return &device.playbacks;
  return nullptr;
}

// A name as the inventory hands it on. JACK takes any bytes for client and port names; one that is
// not UTF-8 could be neither shown nor written into a reply, so it reads as a name the device does
// not give, and the inventory names the device (or channel) as it does any unnamed one.
std::optional<std::string> readable(const std::string& name) {
  if (!isUtf8(name)) return std::nullopt;
  return name;
}

}  // namespace

// Changes client_, so the caller holds the lock. A shutdown only raises serverGone_; the dead
// client stays in place until the next call here replaces it.
jack_client_t* JackInventory::connected() const {
  if (client_ && !serverGone_.load()) return client_->handle();
  // The old client goes before the flag is cleared, because watchShutdown handed it that same
  // flag. Cleared the other way round, a late shutdown could mark the new client as gone.
  client_.reset();
  serverGone_.store(false);
  client_ = JackClient::open(kInventoryClientName);
  // client_ stays null here, so the next scan simply tries to open again.
  if (!client_) return nullptr;
  client_->watchShutdown(serverGone_);
  return client_->handle();
}

// The pointer goes into snapshot_ and dies when the next scan replaces that vector.
const JackInventory::Entry* JackInventory::find(AudioObjectId id) const {
  auto it = std::find_if(snapshot_.begin(), snapshot_.end(), [id](const Entry& e) { return e.id == id; });
  return it == snapshot_.end() ? nullptr : &*it;
}

// The only call that scans or connects. Without a server it returns before touching snapshot_ or
// rate_, so later reads still answer from the previous scan.
OSStatus JackInventory::deviceListByteSize(uint32_t& byteSize) const {
  std::lock_guard lock(mutex_);
  jack_client_t* client = connected();
  if (client == nullptr) return kJackNoServer;
  std::vector<Entry> fresh;
  for (JackDevice& device : scanDevices(client)) {
    // The id is taken before the device is moved into its entry, as the move may empty `uid`.
    const AudioObjectId id = ids_->idFor(device.uid);
    fresh.push_back(Entry{id, std::move(device)});
  }
  snapshot_ = std::move(fresh);
  rate_ = static_cast<double>(jack_get_sample_rate(client));
  byteSize = static_cast<uint32_t>(snapshot_.size()) * kIdBytes;
  return kNoErr;
}

// `byteSize` comes in as the room in `ids` and goes out as the bytes written. With room for two
// ids and three devices in the snapshot, two are written and byteSize becomes 2 * kIdBytes; room
// for part of an id is left unused.
OSStatus JackInventory::deviceList(uint32_t& byteSize, AudioObjectId* ids) const {
  std::lock_guard lock(mutex_);
  const size_t count = std::min<size_t>(byteSize / kIdBytes, snapshot_.size());
  for (size_t i = 0; i < count; ++i) ids[i] = snapshot_[i].id;
  byteSize = static_cast<uint32_t>(count) * kIdBytes;
  return kNoErr;
}

OSStatus JackInventory::text(AudioObjectId device, DeviceText property, AudioScope scope, uint32_t element,
                             std::optional<std::string>& text) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(device);
  if (entry == nullptr) return kJackUnknownDevice;
  if (property == DeviceText::channelName) {
    const std::vector<JackDevicePort>* ports = portsAt(entry->device, scope);
    if (ports == nullptr) return kJackInvalidPlace;
    // Channels count from 1; one the device does not have reads as no text.
    const bool exists = element >= 1 && element <= ports->size();
    text = exists ? readable((*ports)[element - 1].channelName) : std::nullopt;
    return kNoErr;
  }
  if (scope != AudioScope::global || element != 0) return kJackInvalidPlace;
  text = property == DeviceText::name ? readable(entry->device.client) : entry->device.uid;
  return kNoErr;
}

// The size holds for streamConfiguration only while the same snapshot stands; a scan between the
// two calls can change the port count.
OSStatus JackInventory::streamConfigurationByteSize(AudioObjectId device, AudioScope scope, uint32_t& byteSize) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(device);
  if (entry == nullptr) return kJackUnknownDevice;
  const std::vector<JackDevicePort>* ports = portsAt(entry->device, scope);
  if (ports == nullptr) return kJackInvalidPlace;
  byteSize = streamConfigurationBytes(static_cast<uint32_t>(ports->size()));
  return kNoErr;
}

OSStatus JackInventory::streamConfiguration(AudioObjectId device, AudioScope scope, uint32_t& byteSize,
                                            std::byte* block) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(device);
  if (entry == nullptr) return kJackUnknownDevice;
  const std::vector<JackDevicePort>* ports = portsAt(entry->device, scope);
  if (ports == nullptr) return kJackInvalidPlace;
  const uint32_t count = static_cast<uint32_t>(ports->size());
  // Built whole, then copied as far as the caller's block reaches, as drivers hand over
  // variable-length lists. Data sizes and references stay 0: the list describes, it carries no audio.
  std::vector<std::byte> whole(streamConfigurationBytes(count));
  writeField(whole.data(), kStreamBufferCountOffset, count);
  for (uint32_t i = 0; i < count; ++i) writeField(whole.data(), streamBufferChannelsOffset(i), kChannelsPerPort);
  // A larger block shrinks byteSize to the list's real size. A smaller one gets a cut list, whose
  // count field may then announce more buffers than were copied.
  byteSize = std::min(byteSize, static_cast<uint32_t>(whole.size()));
  std::memcpy(block, whole.data(), byteSize);
  return kNoErr;
}

// Uses the client as it is and does not call connected(), so a server that went away reads as not
// alive instead of being reconnected. One port stands for the device: the first capture, or the
// first playback when there are no captures.
OSStatus JackInventory::aliveFlag(AudioObjectId device, uint32_t& alive) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(device);
  if (entry == nullptr) return kJackUnknownDevice;
  const JackDevice& d = entry->device;
  const std::string* anyPort = !d.captures.empty()    ? &d.captures.front().fullName
                               : !d.playbacks.empty() ? &d.playbacks.front().fullName
                                                      : nullptr;
  jack_client_t* client = client_ && !serverGone_.load() ? client_->handle() : nullptr;
  alive = client != nullptr && anyPort != nullptr && jack_port_by_name(client, anyPort->c_str()) != nullptr ? 1 : 0;
  return kNoErr;
}

// The id is only checked for existence: a JACK server runs at one rate, so all devices share the
// one stored by the last scan.
OSStatus JackInventory::nominalRate(AudioObjectId device, double& rate) const {
  std::lock_guard lock(mutex_);
  if (find(device) == nullptr) return kJackUnknownDevice;
  rate = rate_;
  return kNoErr;
}

}  // namespace ravo::platform::jack
