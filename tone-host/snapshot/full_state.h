#pragma once
// The plug-in's full state as the audio unit takes and gives it (a dictionary of property-list
// values) and as a snapshot stores it (the bytes of a binary property list).
#include "ravo/outcome.h"
#include "snapshot/property_list.h"

#include "ravo/platform/property_list.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ravo {

inline constexpr std::string_view kStateValueUnsupported = "The property list holds a kind of value a plug-in state cannot carry.";
inline constexpr std::string_view kStateNotADictionary = "The property list is not a dictionary.";

// A parsed property list (as the compatibility checks return it) as a state dictionary.
Outcome<platform::plist::Dictionary> fullStateFromPropertyList(const PropertyList& root);

// State bytes, binary or XML, as a dictionary.
Outcome<platform::plist::Dictionary> fullStateFromBytes(std::span<const std::uint8_t> bytes);

// A state dictionary as binary property-list bytes, for capture.
Outcome<std::vector<std::uint8_t>> fullStateToBytes(const platform::plist::Dictionary& state);

}  // namespace ravo
