/*
 * Builds the default report by asking the component registry for the plug-in and the hardware for
 * its devices; an exception from the inventory passes through to the caller.
 */
#include "hardware_report.h"

#include "ravo/devices/audio_devices.h"
#include "ravo/platform/amp_plugin.h"

namespace ravo::probe {

Json pluginEntry(platform::ComponentRegistry& registry) {
  auto component = registry.findNext(platform::neuralDescription);
  // Without a component there is no "version" key at all, so a reader has to look at "installed"
  // first.
  if (!component) return Json{{"installed", false}};
  return Json{{"installed", true}, {"version", component->version}};
}

Json hardwareReport(platform::ComponentRegistry& registry, const platform::AudioHardware& hardware) {
  Json report{{"plugin", pluginEntry(registry)}};
  report["devices"] = devices::audioDevices(hardware);
  report["hardware_audio_started"] = false;
  report["microphone_accessed"] = false;
  return report;
}

}  // namespace ravo::probe
