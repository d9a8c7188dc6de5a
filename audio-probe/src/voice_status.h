#pragma once
// The probe's report for the voice features: the microphone permission, the lid state and the
// devices a voice could be captured from.
//
// Threads: the caller's. Failure: none raised; an inventory that cannot be read gives no inputs,
// what cannot be told about the microphone is "unknown", an unreadable lid is null.
#include "microphone_permission.h"

#include "ravo/json_line.h"
#include "ravo/platform/audio_hardware.h"

#include <string>

namespace ravo::probe {

// One entry per device record with input channels, in inventory order: "core_id", "name",
// "uid", "alive", "sample_rate" and "channels" copied from the record.
Json inputEntries(const Json& devices);

// Where the report's platform reads look; the program uses the real places.
struct VoicePlaces {
  PermissionPlaces permission{};
  std::string lidRoot;  // empty: the real one
};

// "permission", "lid_closed", "inputs", and "microphone_accessed", always false.
Json voiceStatusReport(const platform::AudioHardware& hardware, const VoicePlaces& places = {});

}  // namespace ravo::probe
