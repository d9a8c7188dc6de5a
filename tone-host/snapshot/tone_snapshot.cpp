#include "snapshot/tone_snapshot.h"

#include "snapshot/property_list.h"
#include "snapshot/property_list_walk.h"

#include "ravo/utf8.h"

#include <plist/plist.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace ravo {
namespace {

constexpr const char* kSchemaKey = "schema";
constexpr const char* kComponentKey = "component";
constexpr const char* kVersionKey = "version";
constexpr const char* kStateKey = "state";
constexpr const char* kParametersKey = "parameters";

// libplist takes text as C strings and converts it to UTF-16 when it is not ASCII, so only
// well-formed UTF-8 without a NUL byte comes back as it was written.
bool isWritableText(std::string_view text) { return text.find('\0') == std::string_view::npos && isUtf8(text); }

bool isKind(plist_t node, plist_type kind) { return node != nullptr && plist_get_node_type(node) == kind; }

// A real read from a file may be 64-bit; the record holds the nearest 32-bit value. Reals that
// were written from a 32-bit value convert back exactly. Infinities and NaN stay what they are
// (the readers refuse them when the value is applied); finite values beyond the 32-bit range
// do not fit.
std::optional<float> singlePrecision(double value) {
    if (!std::isfinite(value)) return static_cast<float>(value);
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(value);
}

std::uint64_t encodedSizeBound(const ToneSnapshot& snapshot) {
    // Each entry costs its key plus a header, a real, two references and two offsets.
    std::uint64_t size = 1024 + snapshot.state.size() + snapshot.component.size();
    for (const auto& [key, value] : snapshot.parameters) size += key.size() + 64;
    return size;
}

// Each reader fills one field from its node, or gives the decoder's text.
std::string_view readSchema(plist_t node, ToneSnapshot& snapshot) {
    if (!isKind(node, PLIST_UINT)) return kToneSnapshotWrongKind;
    std::uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    // Read back as two's complement, so -1 written by any writer reads as -1. libplist cannot
    // tell it from 2^64 - 1; either way it is not the one accepted schema.
    snapshot.schema = static_cast<std::int64_t>(bits);
    return {};
}

std::string_view readComponent(plist_t node, ToneSnapshot& snapshot) {
    if (!isKind(node, PLIST_STRING)) return kToneSnapshotWrongKind;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text != nullptr) snapshot.component.assign(text, length);
    return {};
}

std::string_view readVersion(plist_t node, ToneSnapshot& snapshot) {
    if (!isKind(node, PLIST_UINT)) return kToneSnapshotWrongKind;
    std::uint64_t version = 0;
    plist_get_uint_val(node, &version);
    // Negative values arrive as huge ones; cutting them to 32 bits could forge a valid version.
    if (version > std::numeric_limits<std::uint32_t>::max()) return kToneSnapshotNumberDoesNotFit;
    snapshot.version = static_cast<std::uint32_t>(version);
    return {};
}

std::string_view readState(plist_t node, ToneSnapshot& snapshot) {
    if (!isKind(node, PLIST_DATA)) return kToneSnapshotWrongKind;
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    if (bytes != nullptr) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
        snapshot.state.assign(first, first + length);
    }
    return {};
}

std::string_view readParameters(plist_t node, ToneSnapshot& snapshot) {
    if (!isKind(node, PLIST_DICT)) return kToneSnapshotWrongKind;
    std::string_view failure;
    forEachEntry(node, [&](std::string_view key, plist_t value) {
        if (!isKind(value, PLIST_REAL)) {
            failure = kToneSnapshotWrongKind;
            return false;
        }
        double real = 0;
        plist_get_real_val(value, &real);
        const std::optional<float> single = singlePrecision(real);
        if (!single) {
            failure = kToneSnapshotNumberDoesNotFit;
            return false;
        }
        if (!snapshot.parameters.emplace(key, *single).second) {
            failure = kToneSnapshotRepeatedKey;
            return false;
        }
        return true;
    });
    return failure;
}

struct Field {
    std::string_view key;
    std::string_view (*read)(plist_t node, ToneSnapshot& snapshot);
};

// The record's keys in its order, which is also the order in which they are checked.
constexpr std::array<Field, 5> kFields{{
    {kSchemaKey, readSchema},
    {kComponentKey, readComponent},
    {kVersionKey, readVersion},
    {kStateKey, readState},
    {kParametersKey, readParameters},
}};

}  // namespace

std::string parameterAddressText(std::uint64_t address) {
    return std::to_string(address);
}

Outcome<std::vector<std::uint8_t>> ToneSnapshot::encode() const {
    using Result = Outcome<std::vector<std::uint8_t>>;
    if (!isWritableText(component)) return Result::failure(kToneSnapshotTextNotWritable);
    for (const auto& [key, value] : parameters) {
        if (!isWritableText(key)) return Result::failure(kToneSnapshotTextNotWritable);
    }
    if (encodedSizeBound(*this) > kMaxPropertyListBytes) return Result::failure(kToneSnapshotTooLargeToWrite);

    PropertyList root(plist_new_dict());
    // The format has one integer type; a negative schema is stored as its 64-bit two's
    // complement, which is how other property-list writers store negative integers too.
    plist_dict_set_item(root.get(), kSchemaKey, plist_new_uint(static_cast<std::uint64_t>(schema)));
    plist_dict_set_item(root.get(), kComponentKey, plist_new_string(component.c_str()));
    plist_dict_set_item(root.get(), kVersionKey, plist_new_uint(version));
    plist_dict_set_item(root.get(), kStateKey,
                        plist_new_data(reinterpret_cast<const char*>(state.data()), state.size()));
    plist_t values = plist_new_dict();
    for (const auto& [key, value] : parameters) {
        // libplist stores a real that is exact in 32 bits as a 32-bit real, so the value reads
        // back bit for bit.
        plist_dict_set_item(values, key.c_str(), plist_new_real(static_cast<double>(value)));
    }
    plist_dict_set_item(root.get(), kParametersKey, values);
    return writeBinaryPropertyList(root.get());
}

Outcome<ToneSnapshot> ToneSnapshot::decode(std::span<const std::uint8_t> bytes) {
    using Result = Outcome<ToneSnapshot>;
    auto parsed = parsePropertyList(bytes);
    if (!parsed) return Result::failure(parsed.error());
    plist_t root = parsed.value().get();
    if (!isKind(root, PLIST_DICT)) return Result::failure(kToneSnapshotWrongKind);

    // Find the five values; other keys are skipped.
    std::array<plist_t, kFields.size()> nodes{};
    bool repeated = false;
    forEachEntry(root, [&](std::string_view key, plist_t value) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (key != kFields[i].key) continue;
            repeated = nodes[i] != nullptr;
            nodes[i] = value;
        }
        return !repeated;
    });
    if (repeated) return Result::failure(kToneSnapshotRepeatedKey);

    ToneSnapshot snapshot;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (nodes[i] == nullptr) return Result::failure(kToneSnapshotMissingValue);
        if (const std::string_view failure = kFields[i].read(nodes[i], snapshot); !failure.empty()) {
            return Result::failure(failure);
        }
    }
    return snapshot;
}

}  // namespace ravo
