#pragma once
// The plug-in's full state: a dictionary with a format number, the version that wrote it, an
// opaque blob that carries every parameter value (the part read back), and the same values by
// address text for people inspecting a saved state.
#include "ravo/platform/property_list.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo {

inline constexpr const char* kStateFormatKey = "format";
inline constexpr const char* kStateVersionKey = "version";
inline constexpr const char* kStateDataKey = "data";
inline constexpr const char* kStateParametersKey = "parameters";
inline constexpr int64_t kStateFormat = 1;

struct StoredValue {
  uint64_t address;
  float value;
};

ravo::platform::plist::Dictionary encodeState(const std::vector<StoredValue>& values, uint32_t version);

// The values of a state this plug-in can read; nothing for anything else (a wrong format, a
// damaged or missing blob), which the plug-in then ignores as a whole.
std::optional<std::vector<StoredValue>> decodeState(const ravo::platform::plist::Dictionary& state);

}  // namespace kelvo
