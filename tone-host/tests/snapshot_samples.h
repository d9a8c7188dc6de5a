/*
 * Builds sample states with libplist, wraps one in a snapshot of extreme values, and compares
 * snapshots bit for bit. The state builders make a node tree and pass it through binaryOf, because
 * a snapshot carries its state as encoded bytes. The functions are inline so that several test
 * sources can include them.
 */
#pragma once

// Snapshots and states shared by the tone snapshot tests.

#include "snapshot/property_list.h"
#include "snapshot/tone_snapshot.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ravo::testing {

using Bytes = std::vector<std::uint8_t>;

// Borrows the tree. A failed write marks the test as failed but does not stop it: the caller goes
// on with an empty state.
inline std::vector<std::uint8_t> binaryOf(const PropertyList& root) {
    auto bytes = writeBinaryPropertyList(root.get());
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes.ok() ? bytes.value() : std::vector<std::uint8_t>{};
}

// A full state as a plug-in might produce it: a string-keyed dictionary of mixed values.
inline std::vector<std::uint8_t> dictionaryStateBytes() {
    // The PropertyList owns the root, and the dictionary takes over each node set in it, so the
    // items need no release of their own.
    PropertyList state(plist_new_dict());
    plist_dict_set_item(state.get(), "amp", plist_new_uint(1));
    plist_dict_set_item(state.get(), "gain", plist_new_real(0.5));
    plist_dict_set_item(state.get(), "name", plist_new_string("Clean"));
    // The length is explicit because the data starts with a zero byte.
    plist_dict_set_item(state.get(), "blob", plist_new_data("\x00\x01\x02", 3));
    return binaryOf(state);
}

// A well-formed property list that is not a dictionary.
inline std::vector<std::uint8_t> arrayStateBytes() {
    PropertyList state(plist_new_array());
    plist_array_append_item(state.get(), plist_new_uint(1));
    return binaryOf(state);
}

// Extremes of every field: large addresses and every kind of finite and infinite float.
inline ToneSnapshot extremeSnapshot() {
    using Limits = std::numeric_limits<float>;
    ToneSnapshot snapshot;
    snapshot.schema = kToneSnapshotSchema;
    snapshot.component = std::string(kToneSnapshotComponent);
    snapshot.version = kSupportedComponentVersion;
    snapshot.state = dictionaryStateBytes();
    // The keys include 2^32 - 1, 2^32 and 2^64 - 1, the edges of 32-bit and 64-bit addresses.
    // 16777217 is 2^24 + 1, which a float cannot hold, so 16777216 is stored. NaN is left out.
    snapshot.parameters = {
        {"0", 0.0F},
        {"1", -0.0F},
        {"7", 1.0F},
        {"8", 0.1F},
        {"9", -123.456F},
        {"17", Limits::max()},
        {"18", Limits::lowest()},
        {"19", Limits::min()},
        {"20", Limits::denorm_min()},
        {"21", -Limits::denorm_min()},
        {"22", Limits::infinity()},
        {"23", -Limits::infinity()},
        {"4294967295", 16777217.0F},
        {"4294967296", 0.33333334F},
        {"18446744073709551615", -1e-20F},
    };
    return snapshot;
}

inline void expectSameBits(const ToneSnapshot& expected, const ToneSnapshot& actual) {
    EXPECT_EQ(expected.schema, actual.schema);
    EXPECT_EQ(expected.component, actual.component);
    EXPECT_EQ(expected.version, actual.version);
    EXPECT_EQ(expected.state, actual.state);
    // With equal sizes, finding each expected key also proves that there are no extra ones. A
    // failed ASSERT leaves this helper, not the calling test.
    ASSERT_EQ(expected.parameters.size(), actual.parameters.size());
    for (const auto& [key, value] : expected.parameters) {
        const auto found = actual.parameters.find(key);
        ASSERT_NE(found, actual.parameters.end()) << "missing parameter " << key;
        // Compares bit patterns because == treats 0.0 and -0.0 as equal, though their bits are
        // 0x00000000 and 0x80000000.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(found->second))
            << "parameter " << key << ": " << value << " read as " << found->second;
    }
}

}  // namespace ravo::testing
