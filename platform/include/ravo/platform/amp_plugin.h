#pragma once
// The one outside plug-in both engines host: another vendor's amp simulator, loaded through the
// component registry like any audio unit. What the engines rely on of it is its identity, its
// stereo 48 kHz audio in blocks of up to 512 frames offline, `reset`, its full state and its
// parameter tree (values read back within 1e-5, possibly after a short delay).
#include "ravo/four_char_code.h"
#include "ravo/platform/audio_unit.h"

namespace ravo::platform {

inline constexpr ComponentDescription neuralDescription{code("aumf"), code("NKDX"), code("NDSP"), 0, 0};
inline constexpr const char* kAmpPluginName = "Kelvo Drissel X";
// Version 1.1.0 in the packed form the component reports.
inline constexpr uint32_t kAmpPluginVersion = 65792;
inline constexpr uint32_t kAmpPluginOfflineBlock = 512;

}  // namespace ravo::platform
