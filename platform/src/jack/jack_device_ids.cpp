// JackDeviceIds: ids in order of first sight, kept for the life of the process.
#include "jack_device_ids.h"

#include "ravo/platform/jack_backend.h"

namespace ravo::platform::jack {

AudioObjectId JackDeviceIds::idFor(const std::string& uid) {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(uid);
  if (it != ids_.end()) return it->second;
  const AudioObjectId id = kFirstJackDeviceId + static_cast<AudioObjectId>(ids_.size());
  ids_.emplace(uid, id);
  uids_.emplace(id, uid);
  return id;
}

std::optional<std::string> JackDeviceIds::uidOf(AudioObjectId id) const {
  std::lock_guard lock(mutex_);
  auto it = uids_.find(id);
  if (it == uids_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ravo::platform::jack
