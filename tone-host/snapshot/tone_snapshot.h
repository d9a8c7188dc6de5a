#pragma once

#include "ravo/outcome.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravo {

// The only record layout, plug-in identity and plug-in version this system works with.
inline constexpr std::int64_t kToneSnapshotSchema = 1;
inline constexpr std::string_view kToneSnapshotComponent = "aumf:NKDX:NDSP";
inline constexpr std::uint32_t kSupportedComponentVersion = 65792;  // 0x00010100, version 1.1.0

// The decoder's and encoder's texts.
inline constexpr std::string_view kToneSnapshotMissingValue = "The tone snapshot is missing a required value.";
inline constexpr std::string_view kToneSnapshotWrongKind = "The tone snapshot holds a value of the wrong kind.";
inline constexpr std::string_view kToneSnapshotNumberDoesNotFit =
    "The tone snapshot holds a number that does not fit its field.";
inline constexpr std::string_view kToneSnapshotRepeatedKey = "The tone snapshot repeats a key.";
inline constexpr std::string_view kToneSnapshotTextNotWritable = "The tone snapshot holds text that cannot be written.";
inline constexpr std::string_view kToneSnapshotTooLargeToWrite = "The tone snapshot is too large to be written.";

// The saved sound of the amp plug-in: its full state plus the value of every parameter, with
// the identity and version of the plug-in that produced them. A plain value: copies share nothing.
struct ToneSnapshot {
    std::int64_t schema = 0;
    std::string component;
    std::uint32_t version = 0;
    // The plug-in's full-state dictionary as a binary property list, stored and returned as is.
    std::vector<std::uint8_t> state;
    // Parameter address in decimal (see parameterAddressText) to the value at capture time.
    std::map<std::string, float> parameters;

    // A binary property list with exactly the five keys "schema", "component", "version",
    // "state" and "parameters".
    Outcome<std::vector<std::uint8_t>> encode() const;

    // Reads the binary or the XML property-list form. Keys beyond the five are ignored. A
    // missing key, a value of the wrong kind or bytes that are not a property list give the
    // decoder's text. Nothing is checked against a plug-in here (see snapshot_compatibility.h).
    static Outcome<ToneSnapshot> decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const ToneSnapshot&, const ToneSnapshot&) = default;
};

// A parameter address as snapshots key it: decimal, no sign, no leading zeros ("0", "4294967296").
std::string parameterAddressText(std::uint64_t address);

}  // namespace ravo
