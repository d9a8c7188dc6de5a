/*
 * Joins three independent readings into one report: the device inventory, the lid and the
 * microphone permission. The inventory comes first because the permission depends on whether it
 * yielded an input.
 */
#include "voice_status.h"

#include "lid_state.h"

#include "ravo/devices/audio_devices.h"

namespace ravo::probe {

Json inputEntries(const Json& devices) {
  Json inputs = Json::array();
  for (const Json& device : devices) {
    const Json& channels = device.value("inputs", Json());
    // A record without "inputs" yields null here, which is no integer, so it is skipped like one
    // with 0 channels.
    if (!channels.is_number_integer() || channels.get<int64_t>() <= 0) continue;
    inputs.push_back(Json{{"core_id", device["id"]},     {"name", device["name"]},
                          {"uid", device["uid"]},        {"alive", device["alive"]},
                          {"sample_rate", device["sample_rate"]}, {"channels", channels}});
  }
  return inputs;
}

Json voiceStatusReport(const platform::AudioHardware& hardware, const VoicePlaces& places) {
  Json inputs = Json::array();
  try {
    // The assignment happens only when both calls succeed, so after an exception inputs is still
    // the empty array.
    inputs = inputEntries(devices::audioDevices(hardware));
  } catch (const std::exception&) {
    // No inventory: no inputs to offer, and the rest of the report still stands.
  }
  const auto closed = places.lidRoot.empty() ? lidClosed() : lidClosed(places.lidRoot);
  // A non-empty inputs list serves as the jackCapture answer. An unknown lid becomes null, which
  // readers must keep apart from false.
  return Json{
      {"permission", microphonePermission(!inputs.empty(), places.permission)},
      {"lid_closed", closed ? Json(*closed) : Json(nullptr)},
      {"microphone_accessed", false},
      {"inputs", inputs},
  };
}

}  // namespace ravo::probe
