// makeAudioRoute: checks a route request against a freshly scanned device record, step by step,
// and builds the channel maps. Nothing here touches the device.
#include "ravo/devices/audio_route.h"

#include "ravo/devices/audio_route_error.h"
#include "ravo/numbers.h"

#include <algorithm>
#include <optional>
#include <string>

namespace ravo::devices {
namespace {

constexpr const char* kNoRouteMessage =
    "Select an available device with input and output, or a configured Aggregate Device.";
constexpr const char* kDeviceChangedMessage = "The selected device changed. Scan interfaces and select it again.";
constexpr const char* kInputUnavailableMessage = "Selected guitar input is unavailable. Scan interfaces again.";
constexpr const char* kOutputCountMessage = "Select one mono output or two stereo outputs.";
constexpr const char* kOutputsUnavailableMessage = "Selected monitor outputs are unavailable or duplicated.";

// A channel index must fit a signed 32-bit channel map entry; the largest such value is refused
// too, so every index stays strictly below it.
constexpr int64_t kChannelIndexLimit = 2147483647;

// Mono or stereo monitoring.
constexpr size_t kMostOutputs = 2;

// The output map entry of a device channel no engine channel feeds.
constexpr int32_t kSilentChannel = -1;

// A channel index: a whole, finite JSON number (not a boolean) in [0, kChannelIndexLimit).
std::optional<int32_t> channelIndex(const Json* value) {
  auto index = integerValue(value);
  if (!index || *index < 0 || *index >= kChannelIndexLimit) return std::nullopt;
  return static_cast<int32_t>(*index);
}

// A positive channel count of the record.
std::optional<int64_t> channelCount(const Json& device, const char* key) {
  auto count = integerValue(device, key);
  if (!count || *count <= 0) return std::nullopt;
  return count;
}

[[noreturn]] void refuse(const std::string& message) { throw AudioRouteError::invalid(message); }

}  // namespace

AudioRoute makeAudioRoute(const Json& device, const Json& request) {
  const Json* supported = member(device, "routing_supported");
  const auto inputs = channelCount(device, "inputs");
  const auto outputs = channelCount(device, "outputs");
  if (supported == nullptr || !supported->is_boolean() || !supported->get<bool>() || !inputs || !outputs) {
    // An empty reason would tell the guitarist nothing; the general advice serves better.
    const Json* reason = member(device, "routing_reason");
    const bool hasReason = reason != nullptr && reason->is_string() && !reason->get_ref<const std::string&>().empty();
    refuse(hasReason ? reason->get<std::string>() : kNoRouteMessage);
  }

  const Json* requestedUid = member(request, "device_uid");
  const Json* deviceUid = member(device, "uid");
  if (requestedUid == nullptr || !requestedUid->is_string() || requestedUid->get_ref<const std::string&>().empty() ||
      deviceUid == nullptr || *requestedUid != *deviceUid) {
    refuse(kDeviceChangedMessage);
  }

  const auto input = channelIndex(member(request, "input_channel"));
  if (!input || *input >= *inputs) refuse(kInputUnavailableMessage);

  const Json* requested = member(request, "output_channels");
  if (requested == nullptr || !requested->is_array() || requested->empty() || requested->size() > kMostOutputs) {
    refuse(kOutputCountMessage);
  }
  std::vector<int32_t> chosen;
  for (const Json& element : *requested) {
    const auto output = channelIndex(&element);
    if (!output || *output >= *outputs || std::find(chosen.begin(), chosen.end(), *output) != chosen.end()) {
      refuse(kOutputsUnavailableMessage);
    }
    chosen.push_back(*output);
  }

  AudioRoute route;
  route.input = *input;
  route.inputMap = {*input, *input};
  route.outputMap.assign(static_cast<size_t>(*outputs), kSilentChannel);
  for (size_t position = 0; position < chosen.size(); ++position) {
    route.outputMap[static_cast<size_t>(chosen[position])] = static_cast<int32_t>(position);
  }
  route.outputs = std::move(chosen);
  return route;
}

}  // namespace ravo::devices
