// The device inventory: one record per device the system lists, built from reads that may each
// fail without failing the inventory.
#include "ravo/devices/audio_devices.h"

#include "ravo/devices/audio_route_error.h"
#include "stream_channels.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::devices {
namespace {

using namespace platform;

constexpr const char* kCannotEnumerateMessage = "Cannot enumerate Mac audio devices.";
constexpr const char* kCannotReadMessage = "Cannot read Mac audio devices.";

// Why a device cannot carry a guitar route, checked in this order: the first that applies wins.
constexpr const char* kUnavailableReason = "Device is unavailable.";
constexpr const char* kNoIdentityReason = "Device identity is unavailable.";
constexpr const char* kNoInputReason = "No guitar input. Combine with an input device in Audio MIDI Setup.";
constexpr const char* kNoOutputReason = "No monitor output. Combine with an output device in Audio MIDI Setup.";

// The system's private default aggregate: never offered to the guitarist. Aggregates the user
// builds have names of their own and are listed.
constexpr std::string_view kDefaultAggregatePrefix = "CADefaultDeviceAggregate-";

constexpr const char* kUnnamedDevicePrefix = "Audio device ";
constexpr const char* kUnnamedInputPrefix = "Input ";
constexpr const char* kUnnamedOutputPrefix = "Output ";

constexpr uint32_t kIdBytes = sizeof(AudioObjectId);

std::optional<std::string> readText(const AudioHardware& hardware, AudioObjectId device, DeviceText property,
                                    AudioScope scope, uint32_t element) {
  std::optional<std::string> text;
  if (hardware.text(device, property, scope, element, text) != kNoErr) return std::nullopt;
  return text;
}

// Channel names in channel order; the driver's own where it gives one.
Json channelNames(const AudioHardware& hardware, AudioObjectId device, AudioScope scope, uint32_t channels,
                  const char* fallbackPrefix) {
  Json names = Json::array();
  for (uint32_t channel = 1; channel <= channels; ++channel) {
    auto name = readText(hardware, device, DeviceText::channelName, scope, channel);
    names.push_back(name ? *name : fallbackPrefix + std::to_string(channel));
  }
  return names;
}

const char* routingReason(bool alive, const std::string& uid, uint32_t inputs, uint32_t outputs) {
  if (!alive) return kUnavailableReason;
  if (uid.empty()) return kNoIdentityReason;
  if (inputs == 0) return kNoInputReason;
  if (outputs == 0) return kNoOutputReason;
  return "";
}

// A rate that is not finite cannot be shown; it and a rate never read (status ignored, so still
// 0.0) are reported as the integer 0.
Json sampleRate(double rate) {
  if (!std::isfinite(rate) || rate == 0.0) return 0;
  return rate;
}

// The record of `id`, or nothing when it is the system's default aggregate.
std::optional<Json> deviceRecord(const AudioHardware& hardware, AudioObjectId id) {
  std::string name = readText(hardware, id, DeviceText::name, AudioScope::global, 0)
                         .value_or(kUnnamedDevicePrefix + std::to_string(id));
  if (name.starts_with(kDefaultAggregatePrefix)) return std::nullopt;
  std::string uid = readText(hardware, id, DeviceText::uid, AudioScope::global, 0).value_or("");
  const uint32_t inputs = streamChannels(hardware, id, AudioScope::input);
  const uint32_t outputs = streamChannels(hardware, id, AudioScope::output);
  // Both reads keep their starting value when they fail; their statuses tell us nothing more.
  uint32_t alive = 0;
  double rate = 0.0;
  (void)hardware.aliveFlag(id, alive);
  (void)hardware.nominalRate(id, rate);
  const std::string reason = routingReason(alive != 0, uid, inputs, outputs);

  Json record = Json::object();
  record["id"] = id;
  record["uid"] = std::move(uid);
  record["name"] = std::move(name);
  record["inputs"] = inputs;
  record["outputs"] = outputs;
  record["input_names"] = channelNames(hardware, id, AudioScope::input, inputs, kUnnamedInputPrefix);
  record["output_names"] = channelNames(hardware, id, AudioScope::output, outputs, kUnnamedOutputPrefix);
  record["sample_rate"] = sampleRate(rate);
  record["alive"] = alive != 0;
  record["routing_supported"] = reason.empty();
  record["routing_reason"] = reason;
  return record;
}

}  // namespace

Json audioDevices(const AudioHardware& hardware) {
  uint32_t byteSize = 0;
  if (hardware.deviceListByteSize(byteSize) != kNoErr) throw AudioRouteError::invalid(kCannotEnumerateMessage);
  Json records = Json::array();
  if (byteSize == 0) return records;
  std::vector<AudioObjectId> ids(byteSize / kIdBytes);
  uint32_t filled = static_cast<uint32_t>(ids.size()) * kIdBytes;
  if (hardware.deviceList(filled, ids.data()) != kNoErr) throw AudioRouteError::invalid(kCannotReadMessage);
  ids.resize(std::min<size_t>(ids.size(), filled / kIdBytes));
  for (AudioObjectId id : ids) {
    if (auto record = deviceRecord(hardware, id)) records.push_back(std::move(*record));
  }
  return records;
}

Json devices(const AudioHardware& hardware) { return audioDevices(hardware); }

}  // namespace ravo::devices
