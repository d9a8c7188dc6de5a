/*
 * Decides whether a snapshot fits a plug-in and, if it does, hands its state back as a parsed
 * dictionary that the caller owns. Both checks are built from the same helpers for identity,
 * parameter keys and state, but run them in a different order and with a different message. A
 * snapshot that breaks several rules can therefore be refused with a different text by each.
 */
#include "snapshot/snapshot_compatibility.h"

#include <plist/plist.h>

#include <set>
#include <string>

namespace ravo {
namespace {

bool identityMatches(const ToneSnapshot& snapshot) {
    return snapshot.schema == kToneSnapshotSchema && snapshot.component == kToneSnapshotComponent;
}

// The snapshot must hold exactly one value per published parameter, keyed in canonical decimal,
// so "007" never stands for address 7.
bool parameterKeysMatch(const ToneSnapshot& snapshot, const std::vector<std::uint64_t>& addresses) {
    // Repeated addresses collapse in the set, so {7, 7} expects the single key "7".
    std::set<std::string> expected;
    for (std::uint64_t address : addresses) expected.insert(parameterAddressText(address));
    // Keys are unique on both sides, so equal counts plus every key being found means the sets are
    // equal. Addresses {1, 2} against keys "1" and "3" pass the count and fail at "3".
    if (expected.size() != snapshot.parameters.size()) return false;
    for (const auto& [key, value] : snapshot.parameters) {
        if (!expected.contains(key)) return false;
    }
    return true;
}

// Parses the state; a parse failure is reported with the reader's own text, a root that is
// not a dictionary with `mismatch`.
Outcome<PropertyList> stateDictionary(const ToneSnapshot& snapshot, std::string_view mismatch) {
    auto parsed = parsePropertyList(snapshot.state);
    if (!parsed) return parsed;
    if (plist_get_node_type(parsed.value().get()) != PLIST_DICT) return Outcome<PropertyList>::failure(mismatch);
    return parsed;
}

}  // namespace

Outcome<PropertyList> checkSnapshotForToneHost(const ToneSnapshot& snapshot, const LoadedPlugIn& plugIn) {
    if (!identityMatches(snapshot)) return Outcome<PropertyList>::failure(kSavedStateMismatch);
    if (snapshot.version != plugIn.componentVersion) return Outcome<PropertyList>::failure(kSavedStateMismatch);
    static const std::vector<std::uint64_t> noParameters;
    // Both branches are const lvalues, so the reference binds to the plug-in's own list without
    // copying it.
    const auto& addresses = plugIn.parameterAddresses ? *plugIn.parameterAddresses : noParameters;
    if (!parameterKeysMatch(snapshot, addresses)) {
        return Outcome<PropertyList>::failure(kSavedStateMismatch);
    }
    return stateDictionary(snapshot, kSavedStateMismatch);
}

Outcome<PropertyList> checkSnapshotForSongEngine(const ToneSnapshot& snapshot, const LoadedPlugIn& plugIn) {
    if (!identityMatches(snapshot)) return Outcome<PropertyList>::failure(kToneSnapshotIncompatible);
    if (snapshot.version != kSupportedComponentVersion || plugIn.componentVersion != kSupportedComponentVersion) {
        return Outcome<PropertyList>::failure(kToneSnapshotIncompatible);
    }
    // Parsed before the keys are compared, so unreadable state bytes give the reader's text even
    // when the keys are wrong too.
    auto state = stateDictionary(snapshot, kToneSnapshotIncompatible);
    if (!state) return state;
    // An absent list is refused, but a list that is present and empty accepts a snapshot without
    // parameters.
    if (!plugIn.parameterAddresses || !parameterKeysMatch(snapshot, *plugIn.parameterAddresses)) {
        return Outcome<PropertyList>::failure(kToneSnapshotIncompatible);
    }
    return state;
}

}  // namespace ravo
