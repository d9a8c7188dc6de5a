#pragma once
// JackInventory: the machine's devices as a JACK server shows them, read through the hardware
// object interface.
//
// Each scan starts at deviceListByteSize: it connects on first use (again after the server went
// away) with a client of its own, takes a snapshot of the devices, and every later read answers
// from that snapshot, except the alive flag, which asks the server whether the device's ports
// still exist.
//
// Threads: the caller's; calls are serialised by a lock.
// Failure: no server reachable gives kJackNoServer from deviceListByteSize; an id not in the
// snapshot gives kJackUnknownDevice. It never starts a server.
#include "jack_client.h"
#include "jack_device_ids.h"
#include "jack_devices.h"
#include "ravo/platform/audio_hardware.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace ravo::platform::jack {

class JackInventory final : public AudioHardware {
public:
  explicit JackInventory(std::shared_ptr<JackDeviceIds> ids) : ids_(std::move(ids)) {}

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
  struct Entry {
    AudioObjectId id;
    JackDevice device;
  };
  // The snapshot's entry for `id`, or null. Caller holds the lock.
  const Entry* find(AudioObjectId id) const;
  // A client on a live server, opened now when needed; null when no server answers.
  jack_client_t* connected() const;

  std::shared_ptr<JackDeviceIds> ids_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<JackClient> client_;
  mutable std::atomic<bool> serverGone_{false};
  mutable std::vector<Entry> snapshot_;
  mutable double rate_ = 0.0;
};

}  // namespace ravo::platform::jack
