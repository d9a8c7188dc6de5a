/*
 * Checks how a saved tone is turned into property-list bytes and back, calling encode and decode
 * directly with no host or plug-in running. Valid records make the round trip and are compared bit
 * by bit. Faulty files come from an encoded sample edited as a libplist tree, from objects
 * assembled by hand where libplist cannot write the fault, and from plain text or cut-off bytes.
 * Each refusal is matched against its exact error text, so a file refused for another reason fails
 * the test too.
 */
#include "snapshot/property_list.h"
#include "snapshot/tone_snapshot.h"

#include "binary_plist_builder.h"
#include "snapshot_samples.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ravo {
namespace {

using testing::Bytes;
using testing::expectSameBits;
using testing::extremeSnapshot;

// A failed encode is recorded and gives empty bytes, so a test calling this goes on and fails
// again in decoding instead of reading a value that is not there.
Bytes encoded(const ToneSnapshot& snapshot) {
    auto bytes = snapshot.encode();
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes.ok() ? bytes.value() : Bytes{};
}

// The encoded record as an editable libplist tree, to build files that differ in one point.
PropertyList editableRoot(const ToneSnapshot& snapshot) {
    auto root = parsePropertyList(encoded(snapshot));
    EXPECT_TRUE(root.ok()) << root.error();
    return std::move(root).value();
}

// A success turns into the word "decoded", so a file that should have been refused shows up as a
// readable mismatch against the expected error.
std::string decodeError(const Bytes& bytes) {
    auto decoded = ToneSnapshot::decode(bytes);
    return decoded.ok() ? std::string("decoded") : decoded.error();
}

TEST(ToneSnapshotCodec, RoundTripKeepsEveryFieldBitForBit) {
    const ToneSnapshot original = extremeSnapshot();
    auto decoded = ToneSnapshot::decode(encoded(original));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Comparing floats with == would not do: 0.0 equals -0.0 and a NaN is unequal to itself.
    expectSameBits(original, decoded.value());
}

TEST(ToneSnapshotCodec, RoundTripKeepsUnusualButValidRecords) {
    struct Case {
        const char* name;
        std::function<void(ToneSnapshot&)> change;
    };
    // The codec carries the extremes of a 64-bit schema and a 32-bit version; whether the host
    // supports them is decided later, on restore. The state may be arbitrary bytes, since it is
    // not parsed here.
    const std::vector<Case> cases = {
        {"empty state and parameters", [](ToneSnapshot& s) { s.state.clear(); s.parameters.clear(); }},
        {"lowest schema", [](ToneSnapshot& s) { s.schema = std::numeric_limits<std::int64_t>::min(); }},
        {"schema -1", [](ToneSnapshot& s) { s.schema = -1; }},
        {"highest schema", [](ToneSnapshot& s) { s.schema = std::numeric_limits<std::int64_t>::max(); }},
        {"version 0", [](ToneSnapshot& s) { s.version = 0; }},
        {"highest version", [](ToneSnapshot& s) { s.version = std::numeric_limits<std::uint32_t>::max(); }},
        {"non-ASCII component", [](ToneSnapshot& s) { s.component = "Kelvo Drissel X \u00fc \u2014 \U0001F3B8"; }},
        {"empty component", [](ToneSnapshot& s) { s.component.clear(); }},
        {"state that is not a property list", [](ToneSnapshot& s) { s.state = {0xFF, 0x00, 0x7F}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneSnapshot original = extremeSnapshot();
        c.change(original);
        auto decoded = ToneSnapshot::decode(encoded(original));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        expectSameBits(original, decoded.value());
    }
}

TEST(ToneSnapshotCodec, WritesABinaryPropertyListWithExactlyTheFiveKeys) {
    const ToneSnapshot original = extremeSnapshot();
    const Bytes bytes = encoded(original);
    ASSERT_GE(bytes.size(), 8U);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");

    auto root = parsePropertyList(bytes);
    ASSERT_TRUE(root.ok()) << root.error();
    plist_t dictionary = root.value().get();
    ASSERT_EQ(plist_get_node_type(dictionary), PLIST_DICT);
    // Five entries here and the five lookups below leave no room for another key.
    EXPECT_EQ(plist_dict_get_size(dictionary), 5U);
    const std::vector<std::pair<const char*, plist_type>> kinds = {
        {"schema", PLIST_UINT}, {"component", PLIST_STRING}, {"version", PLIST_UINT},
        {"state", PLIST_DATA},  {"parameters", PLIST_DICT},
    };
    for (const auto& [key, kind] : kinds) {
        plist_t value = plist_dict_get_item(dictionary, key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(plist_get_node_type(value), kind) << key;
    }
    plist_t parameters = plist_dict_get_item(dictionary, "parameters");
    EXPECT_EQ(plist_dict_get_size(parameters), original.parameters.size());
    // The sample must keep an entry under "7"; several tests below replace that entry too.
    plist_t seven = plist_dict_get_item(parameters, "7");
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(plist_get_node_type(seven), PLIST_REAL);

    // The state is nested as data, byte for byte, and is itself a binary property list.
    std::uint64_t length = 0;
    // The pointer leads into the tree and is not a copy: it is valid while root lives and must not
    // be freed.
    const char* state = plist_get_data_ptr(plist_dict_get_item(dictionary, "state"), &length);
    EXPECT_EQ(Bytes(state, state + length), original.state);
}

TEST(ToneSnapshotCodec, ExtraKeysAreIgnoredAndNotWrittenAgain) {
    const ToneSnapshot original = extremeSnapshot();
    PropertyList root = editableRoot(original);
    plist_dict_set_item(root.get(), "note", plist_new_string("my crunch tone"));
    plist_dict_set_item(root.get(), "zzz", plist_new_array());

    auto decoded = ToneSnapshot::decode(testing::binaryOf(root));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    expectSameBits(original, decoded.value());
    // Equal bytes mean that both extra keys are gone and that encoding the same record twice gives
    // the same file.
    EXPECT_EQ(encoded(decoded.value()), encoded(original));
}

TEST(ToneSnapshotCodec, AMissingKeyIsRefused) {
    for (const char* key : {"schema", "component", "version", "state", "parameters"}) {
        SCOPED_TRACE(key);
        // Built anew for each key; with a tree shared by the loop, the earlier removals would hide
        // which key was missed.
        PropertyList root = editableRoot(extremeSnapshot());
        plist_dict_remove_item(root.get(), key);
        EXPECT_EQ(decodeError(testing::binaryOf(root)), kToneSnapshotMissingValue);
    }
}

TEST(ToneSnapshotCodec, AValueOfTheWrongKindIsRefused) {
    struct Case {
        const char* key;
        const char* kind;
        std::function<plist_t()> make;
    };
    // Each node is made only when its case runs, and setting it in the tree hands over ownership.
    // The kind alone decides: 1.0 for the schema and the bytes "aumf" as data for the component
    // are refused although their content could be converted.
    const std::vector<Case> cases = {
        {"schema", "string", [] { return plist_new_string("1"); }},
        {"schema", "real", [] { return plist_new_real(1.0); }},
        {"schema", "boolean", [] { return plist_new_bool(1); }},
        {"component", "integer", [] { return plist_new_uint(1); }},
        {"component", "data", [] { return plist_new_data("aumf", 4); }},
        {"version", "string", [] { return plist_new_string("65792"); }},
        {"version", "real", [] { return plist_new_real(65792.0); }},
        {"state", "string", [] { return plist_new_string("state"); }},
        {"state", "dictionary", [] { return plist_new_dict(); }},
        {"parameters", "array", [] { return plist_new_array(); }},
        {"parameters", "data", [] { return plist_new_data("", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " as " + c.kind);
        PropertyList root = editableRoot(extremeSnapshot());
        plist_dict_set_item(root.get(), c.key, c.make());
        EXPECT_EQ(decodeError(testing::binaryOf(root)), kToneSnapshotWrongKind);
    }
}

TEST(ToneSnapshotCodec, AParameterValueMustBeAReal) {
    // The plus sign turns each lambda into a plain function pointer, giving the braced list one
    // element type.
    for (plist_t (*make)() : {+[] { return plist_new_uint(1); }, +[] { return plist_new_string("0.5"); },
                              +[] { return plist_new_bool(0); }, +[] { return plist_new_dict(); }}) {
        PropertyList root = editableRoot(extremeSnapshot());
        // A whole number such as 1 is refused too: a parameter has to be stored as a real.
        plist_dict_set_item(plist_dict_get_item(root.get(), "parameters"), "7", make());
        EXPECT_EQ(decodeError(testing::binaryOf(root)), kToneSnapshotWrongKind);
    }
}

TEST(ToneSnapshotCodec, ARootThatIsNotADictionaryIsRefused) {
    PropertyList array(plist_new_array());
    plist_array_append_item(array.get(), plist_new_uint(1));
    EXPECT_EQ(decodeError(testing::binaryOf(array)), kToneSnapshotWrongKind);
    PropertyList text(plist_new_string("schema"));
    EXPECT_EQ(decodeError(testing::binaryOf(text)), kToneSnapshotWrongKind);
}

TEST(ToneSnapshotCodec, NumbersOutsideTheirFieldAreRefusedNotCut) {
    struct Case {
        const char* name;
        std::function<void(plist_t root)> change;
    };
    // The largest single-precision value is about 3.4e38, so 1e39 has no finite counterpart.
    // "Below" in the last case means past the negative end of the range, not too small to
    // represent.
    const std::vector<Case> cases = {
        // Cut to 32 bits, these would read as the supported version 65,792.
        {"version 2^32 + 65792", [](plist_t r) { plist_dict_set_item(r, "version", plist_new_uint((1ULL << 32) + 65792)); }},
        {"version -1", [](plist_t r) { plist_dict_set_item(r, "version", plist_new_uint(~0ULL)); }},
        {"parameter beyond single precision",
         [](plist_t r) { plist_dict_set_item(plist_dict_get_item(r, "parameters"), "7", plist_new_real(1e39)); }},
        {"parameter below single precision",
         [](plist_t r) { plist_dict_set_item(plist_dict_get_item(r, "parameters"), "7", plist_new_real(-1e300)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyList root = editableRoot(extremeSnapshot());
        c.change(root.get());
        EXPECT_EQ(decodeError(testing::binaryOf(root)), kToneSnapshotNumberDoesNotFit);
    }
}

TEST(ToneSnapshotCodec, A64BitRealReadsAsTheNearestSinglePrecisionValue) {
    PropertyList root = editableRoot(extremeSnapshot());
    plist_t parameters = plist_dict_get_item(root.get(), "parameters");
    plist_dict_set_item(parameters, "7", plist_new_real(0.1));  // not exact in 32 bits: written as 64-bit
    // Infinity has a single-precision form and is kept, unlike 1e39, which would become infinite
    // only through narrowing.
    plist_dict_set_item(parameters, "8", plist_new_real(std::numeric_limits<double>::infinity()));
    auto decoded = ToneSnapshot::decode(testing::binaryOf(root));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded.value().parameters.at("7")), std::bit_cast<std::uint32_t>(0.1F));
    // Infinite values decode; the readers refuse them when they apply the tone.
    EXPECT_EQ(decoded.value().parameters.at("8"), std::numeric_limits<float>::infinity());
}

TEST(ToneSnapshotCodec, A128BitVersionIsRefusedRatherThanCutTo64Bits) {
    // Hand-built: libplist cannot write such a number, and would read back only its low half.
    testing::BinaryPlistBuilder b;
    const Bytes state = testing::dictionaryStateBytes();
    Bytes stateObject = testing::markerWithCount(0x4, state.size());
    stateObject.insert(stateObject.end(), state.begin(), state.end());
    // add returns the number by which other objects refer to the new one, so keys and values exist
    // before the dictionary that lists them.
    const std::vector<std::uint64_t> keys = {
        b.add(b.ascii("schema")), b.add(b.ascii("component")), b.add(b.ascii("version")),
        b.add(b.ascii("state")), b.add(b.ascii("parameters"))};
    // The high half 1 and the low half 65,792 make 2^64 + 65,792; the low half alone would look
    // like a supported version.
    const std::vector<std::uint64_t> values = {
        b.add(b.integer(1)), b.add(b.ascii(kToneSnapshotComponent)), b.add(b.integer128(1, 65792)),
        b.add(stateObject), b.add(b.dictionary({}, {}))};
    const std::uint64_t root = b.add(b.dictionary(keys, values));
    EXPECT_EQ(decodeError(b.build(root)), kPropertyListNumberTooLarge);

    // The same file with the high half zero is an ordinary version number.
    testing::BinaryPlistBuilder ok = b;
    // Changing one object in a copy keeps all object numbers, so root still leads to the same
    // dictionary.
    ok.set(values[2], ok.integer128(0, 65792));
    auto decoded = ToneSnapshot::decode(ok.build(root));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().version, 65792U);
}

TEST(ToneSnapshotCodec, RepeatedKeysAreRefused) {
    // Binary dictionaries can repeat a key; which value would win is not defined.
    testing::BinaryPlistBuilder b;
    const std::uint64_t key = b.add(b.ascii("7"));
    // 0x22 marks a real of 2^2 = 4 bytes, written high byte first.
    const std::uint64_t one = b.add(Bytes{0x22, 0x3F, 0x80, 0x00, 0x00});  // 32-bit real 1.0
    // Both entries use the same key and the same value object, so the repeat is refused even where
    // either entry would give 1.0.
    const std::uint64_t parameters = b.add(b.dictionary({key, key}, {one, one}));
    const std::vector<std::uint64_t> names = {b.add(b.ascii("schema")), b.add(b.ascii("component")),
                                              b.add(b.ascii("version")), b.add(b.ascii("state")),
                                              b.add(b.ascii("parameters"))};
    const std::uint64_t schema = b.add(b.integer(1));
    const std::uint64_t component = b.add(b.ascii(kToneSnapshotComponent));
    const std::uint64_t version = b.add(b.integer(65792));
    const std::uint64_t state = b.add(Bytes{0x40});  // empty data
    const std::uint64_t root = b.add(b.dictionary(names, {schema, component, version, state, parameters}));
    EXPECT_EQ(decodeError(b.build(root)), kToneSnapshotRepeatedKey);

    const std::uint64_t twiceVersion =
        b.add(b.dictionary({names[0], names[1], names[2], names[2], names[3], names[4]},
                           {schema, component, version, version, state, parameters}));
    EXPECT_EQ(decodeError(b.build(twiceVersion)), kToneSnapshotRepeatedKey);
}

TEST(ToneSnapshotCodec, BytesThatAreNotAPropertyListAreRefused) {
    // The third case has a correct header and nothing after it, so recognising the first eight
    // bytes is not enough.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"header only", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
        {"unknown binary version", Bytes{'b', 'p', 'l', 'i', 's', 't', '1', '7', 0, 0, 0, 0}},
        {"broken XML", Bytes{'<', 'p', 'l', 'i', 's', 't', '>', '<', 'd', 'i', 'c', 't', '>'}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decodeError(bytes), kNotAPropertyList);
    }
}

TEST(ToneSnapshotCodec, EveryTruncationOfAValidFileIsRefused) {
    const Bytes whole = encoded(extremeSnapshot());
    // The binary format ends with a trailer that locates the object table, so even one missing
    // last byte makes the file unreadable.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_EQ(decodeError(prefix), kNotAPropertyList) << "first " << length << " bytes";
    }
}

TEST(ToneSnapshotCodec, ReadsTheXmlFormAsAUserMightEditIt) {
    // The keys stand in a different order from the table of five and the addresses out of numeric
    // order, with a comment and an extra key among them; none of it matters to decoding. "AQID" is
    // Base64 for the bytes 1, 2, 3.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- edited by hand -->
  <key>component</key> <string>aumf:NKDX:NDSP</string>
  <key>note</key> <string>crunch &amp; lead</string>
  <key>parameters</key>
  <dict>
    <key>0</key> <real>0.25</real>
    <key>4294967296</key> <real>-3.5</real>
    <key>7</key> <real>0.1</real>
  </dict>
  <key>schema</key> <integer>1</integer>
  <key>state</key> <data>AQID</data>
  <key>version</key> <integer>65792</integer>
</dict>
</plist>
)";
    auto decoded = ToneSnapshot::decode(Bytes(xml.begin(), xml.end()));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ToneSnapshot expected;
    expected.schema = 1;
    expected.component = "aumf:NKDX:NDSP";
    expected.version = 65792;
    expected.state = {1, 2, 3};
    // 4294967296 is 2^32, an address that needs more than 32 bits; keeping addresses as text
    // avoids any narrowing.
    expected.parameters = {{"0", 0.25F}, {"4294967296", -3.5F}, {"7", 0.1F}};
    expectSameBits(expected, decoded.value());

    // Written again it is binary.
    const Bytes rewritten = encoded(decoded.value());
    EXPECT_EQ(std::string(rewritten.begin(), rewritten.begin() + 8), "bplist00");

    std::string wrongKind = xml;
    // 24 is the length of the text being replaced, 9 + 5 + 10 characters; it must change along
    // with that text.
    wrongKind.replace(wrongKind.find("<integer>65792</integer>"), 24, "<string>65792</string>");
    EXPECT_EQ(decodeError(Bytes(wrongKind.begin(), wrongKind.end())), kToneSnapshotWrongKind);
}

TEST(ToneSnapshotCodec, TextThatCannotBeWrittenFaithfullyIsRefused) {
    struct Case {
        const char* name;
        std::function<void(ToneSnapshot&)> change;
    };
    // An explicit length keeps the NUL inside a string: 14 characters, the NUL and "x" make 16.
    // "\xC3" opens a two-byte sequence that never ends, "\xED\xA0\x80" would be the surrogate
    // U+D800, and "\xC0\xB7" spells "7" in two bytes, a second form of an address already present.
    const std::vector<Case> cases = {
        {"NUL in component", [](ToneSnapshot& s) { s.component = std::string("aumf:NKDX:NDSP\0x", 16); }},
        {"invalid UTF-8 in component", [](ToneSnapshot& s) { s.component = "aumf\xC3"; }},
        {"surrogate in component", [](ToneSnapshot& s) { s.component = "\xED\xA0\x80"; }},
        {"NUL in a parameter key", [](ToneSnapshot& s) { s.parameters[std::string("7\0", 2)] = 1.0F; }},
        {"overlong UTF-8 in a parameter key", [](ToneSnapshot& s) { s.parameters["\xC0\xB7"] = 1.0F; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneSnapshot snapshot = extremeSnapshot();
        c.change(snapshot);
        auto bytes = snapshot.encode();
        ASSERT_FALSE(bytes.ok());
        // Encoding fails as a whole; the text is neither cut at the NUL nor repaired.
        EXPECT_EQ(bytes.error(), kToneSnapshotTextNotWritable);
    }
}

TEST(ParameterAddressText, IsPlainDecimal) {
    EXPECT_EQ(parameterAddressText(0), "0");
    EXPECT_EQ(parameterAddressText(7), "7");
    EXPECT_EQ(parameterAddressText(4294967296ULL), "4294967296");
    // The full unsigned range is needed: read as signed, this value would print as -1.
    EXPECT_EQ(parameterAddressText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

}  // namespace
}  // namespace ravo
