#pragma once
// The probe's default report: whether the supported amp plug-in is installed and in which
// version, and the machine's audio devices.
//
// Threads: the caller's. Failure: an inventory that cannot be read raises its AudioRouteError;
// a missing plug-in is an answer, not a failure.
#include "ravo/json_line.h"
#include "ravo/platform/audio_hardware.h"
#include "ravo/platform/component_registry.h"

namespace ravo::probe {

// {"installed": true, "version": n} for the first component matching the amp plug-in's
// identity, else {"installed": false}.
Json pluginEntry(platform::ComponentRegistry& registry);

// "plugin", "devices" (the inventory unchanged), and "hardware_audio_started" and
// "microphone_accessed", both always false: the probe opens no stream.
Json hardwareReport(platform::ComponentRegistry& registry, const platform::AudioHardware& hardware);

}  // namespace ravo::probe
