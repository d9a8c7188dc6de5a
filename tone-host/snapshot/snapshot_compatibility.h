#pragma once

#include "ravo/outcome.h"
#include "snapshot/property_list.h"
#include "snapshot/tone_snapshot.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ravo {

inline constexpr std::string_view kSavedStateMismatch = "Saved state does not match this plug-in version.";
inline constexpr std::string_view kToneSnapshotIncompatible = "Tone snapshot is incompatible.";

// What a reader knows about the plug-in instance a snapshot is meant for.
struct LoadedPlugIn {
    std::uint32_t componentVersion = 0;
    // Empty when the plug-in publishes no parameter list at all.
    std::optional<std::vector<std::uint64_t>> parameterAddresses;
};

// The tone host's check, its rules in this order: schema 1; component "aumf:NKDX:NDSP";
// version equal to the plug-in's component version; parameter keys equal to the plug-in's
// addresses in decimal (a plug-in without a parameter list counts as having none); state a
// property list whose root is a dictionary. A failed rule gives kSavedStateMismatch, except
// state bytes that are not a property list, which give the reader's text. On success the
// parsed state dictionary is returned, ready to be given to the plug-in.
Outcome<PropertyList> checkSnapshotForToneHost(const ToneSnapshot& snapshot, const LoadedPlugIn& plugIn);

// The song engine's stricter check: snapshot version and plug-in version must both be 65,792,
// the state is checked before the parameter keys, a plug-in without a parameter list refuses
// every snapshot, and every failed rule gives kToneSnapshotIncompatible (state bytes that are
// not a property list give the reader's text).
Outcome<PropertyList> checkSnapshotForSongEngine(const ToneSnapshot& snapshot, const LoadedPlugIn& plugIn);

}  // namespace ravo
