// Setting and verifying an output unit's channel map. The driver may refuse a map, or accept it
// and keep another: both must stop the hardware start before the guitarist hears a wrong route.
#include "ravo/devices/channel_map.h"

#include "ravo/devices/audio_route_error.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ravo::devices {
namespace {

using namespace platform;

// The refusal names the driver's status, as a signed decimal, between these two parts.
constexpr const char* kRejectedMessageStart = "The audio driver rejected this channel route (";
constexpr const char* kRejectedMessageEnd = "). Choose another route and prepare again.";
constexpr const char* kNotRetainedMessage =
    "The audio driver did not retain the selected channel route. Playback was not started.";

constexpr uint32_t kEntryBytes = sizeof(int32_t);

// What the read-back buffer holds before the read: never a valid map entry (those are -1 or a
// channel number), so an entry the driver did not fill shows as a mismatch.
constexpr int32_t kUnfilledEntry = -2;

}  // namespace

void setAudioChannelMap(OutputUnit& unit, AudioScope scope, uint32_t element, std::span<const int32_t> map) {
  const OSStatus status = unit.setChannelMap(scope, element, map);
  if (status != kNoErr) {
    throw AudioRouteError::invalid(kRejectedMessageStart + std::to_string(status) + kRejectedMessageEnd);
  }
}

void verifyAudioChannelMap(const OutputUnit& unit, AudioScope scope, uint32_t element, std::span<const int32_t> map) {
  std::vector<int32_t> kept(map.size(), kUnfilledEntry);
  const uint32_t expectedBytes = static_cast<uint32_t>(map.size()) * kEntryBytes;
  uint32_t byteSize = expectedBytes;
  const OSStatus status = unit.channelMap(scope, element, kept, byteSize);
  if (status != kNoErr || byteSize != expectedBytes || !std::equal(kept.begin(), kept.end(), map.begin(), map.end())) {
    throw AudioRouteError::invalid(kNotRetainedMessage);
  }
}

}  // namespace ravo::devices
