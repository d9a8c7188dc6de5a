#pragma once
// The ids of a backend's devices: one per uid, given in order of first sight from
// kFirstJackDeviceId on and never reused while the process lives, so the inventory and every live
// device of one backend agree on them.
//
// Threads: any; calls are serialised by a lock (none of them is for the real-time thread).
#include "ravo/platform/audio_hardware.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ravo::platform::jack {

class JackDeviceIds {
public:
  // The id of `uid`, given now when it is seen for the first time.
  AudioObjectId idFor(const std::string& uid);
  // The uid an id was given to; nothing for an id never given.
  std::optional<std::string> uidOf(AudioObjectId id) const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, AudioObjectId> ids_;
  std::map<AudioObjectId, std::string> uids_;
};

}  // namespace ravo::platform::jack
