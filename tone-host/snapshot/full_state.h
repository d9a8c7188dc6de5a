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
// libplist 2.2 carries a date only to the microsecond and from December 1932 to January 2069
// (32-bit seconds from 2001), and writes only the low 32 bits of a UID. What it would change is
// refused rather than altered.
inline constexpr std::string_view kStateDateNotCarried =
    "The property list holds a date a plug-in state cannot carry exactly.";
inline constexpr std::string_view kStateUidTooLarge = "The property list holds a UID too large for a plug-in state.";

// A parsed property list (as the compatibility checks return it) as a state dictionary.
Outcome<platform::plist::Dictionary> fullStateFromPropertyList(const PropertyList& root);

// State bytes, binary or XML, as a dictionary. Dates keep whole microseconds.
Outcome<platform::plist::Dictionary> fullStateFromBytes(std::span<const std::uint8_t> bytes);

// A state dictionary as binary property-list bytes, for capture. What would not read back the
// same (text with a NUL, the dates and UIDs above) is refused.
Outcome<std::vector<std::uint8_t>> fullStateToBytes(const platform::plist::Dictionary& state);

}  // namespace ravo
