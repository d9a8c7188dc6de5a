/*
 * Feeds hand-built binary and XML bytes to parsePropertyList and compares the result with a fixed
 * refusal text or with the parsed libplist tree. Binary input comes from a builder whose objects
 * refer to one another by index, so a test can form cycles, heavy sharing and false counts; XML
 * input is plain text. Tests of refusal reduce the outcome to one string through parseError, while
 * tests of acceptance keep the outcome and query its root node.
 */
#include "snapshot/property_list.h"
#include "snapshot/property_list_guard.h"

#include "binary_plist_builder.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ravo {
namespace {

using testing::BinaryPlistBuilder;
using testing::Bytes;

// A success becomes the word "parsed", so input accepted by mistake shows up in the failed
// comparison, and error() is asked only of a failed outcome.
std::string parseError(const Bytes& bytes) {
    auto parsed = parsePropertyList(bytes);
    return parsed.ok() ? std::string("parsed") : parsed.error();
}

// Copies by length, so a NUL inside the text survives and no terminator is added.
Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// `depth` arrays, each holding the next, the innermost holding an integer.
Bytes nestedBinaryArrays(std::size_t depth) {
    // Objects are numbered in the order they are added. With depth 3, objects 0, 1 and 2 are
    // arrays referring to 1, 2 and 3, and object 3 is the integer.
    BinaryPlistBuilder b;
    for (std::size_t i = 0; i < depth; ++i) b.add(b.array({i + 1}));
    b.add(b.integer(1));
    return b.build(0);
}

// `depth` counts the array elements; the plist element around them and the innermost scalar come
// on top.
std::string nestedXmlArrays(std::size_t depth) {
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    for (std::size_t i = 0; i < depth; ++i) text += "<array>";
    text += "<true/>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

TEST(PropertyListReader, NestingUpToTheLimitIsRead) {
    auto binary = parsePropertyList(nestedBinaryArrays(kMaxPropertyListDepth));
    EXPECT_TRUE(binary.ok()) << binary.error();
    auto xml = parsePropertyList(textBytes(nestedXmlArrays(kMaxPropertyListDepth)));
    EXPECT_TRUE(xml.ok()) << xml.error();
}

// One level above the limit catches an off-by-one that the test above, which stops at the limit,
// would miss.
TEST(PropertyListReader, DeeperNestingIsRefusedBeforeLibplistRecurses) {
    // 100,000 levels overflow libplist's stack; both sizes must give the same text.
    for (std::size_t depth : {kMaxPropertyListDepth + 1, std::size_t{100000}}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(parseError(nestedBinaryArrays(depth)), kPropertyListTooComplex);
        EXPECT_EQ(parseError(textBytes(nestedXmlArrays(depth))), kPropertyListTooComplex);
    }
}

TEST(PropertyListReader, SharedContainersThatExpandExponentiallyAreRefused) {
    // Eight levels of sixteen references to the level below: about 600 bytes that libplist
    // would turn into 16^8 nodes.
    BinaryPlistBuilder b;
    // Object 0 refers sixteen times to object 1, and so on down to object 7, which refers to the
    // integer in object 8. There is no cycle, so the refusal has to come from counting expanded
    // nodes: 16^8 is 4,294,967,296.
    for (std::uint64_t level = 0; level < 8; ++level) b.add(b.array(std::vector<std::uint64_t>(16, level + 1)));
    b.add(b.integer(1));
    const Bytes bytes = b.build(0);
    // Keeps the input itself tiny, so its size cannot be the cause of the refusal.
    ASSERT_LT(bytes.size(), 1000U);
    EXPECT_EQ(parseError(bytes), kPropertyListTooComplex);
}

TEST(PropertyListReader, ALongStringSharedTooOftenIsRefused) {
    BinaryPlistBuilder b;
    // The list needs the index of the text, which is added later, so its own slot is reserved
    // first and filled by set().
    const std::uint64_t list = b.reserve();
    const std::uint64_t text = b.add(b.ascii(std::string(1 << 20, 'x')));
    // Only 101 nodes result, fewer than the 2,001 accepted in the next test, so copied bytes must
    // be limited as well as nodes.
    b.set(list, b.array(std::vector<std::uint64_t>(100, text)));  // 100 MiB once copied
    EXPECT_EQ(parseError(b.build(list)), kPropertyListTooComplex);
}

TEST(PropertyListReader, ScalarsSharedAsWritersDoAreRead) {
    // Writers store equal strings and numbers once; every reference is still one node.
    BinaryPlistBuilder b;
    const std::uint64_t list = b.reserve();
    const std::uint64_t text = b.add(b.ascii(std::string(1000, 'x')));
    const std::uint64_t number = b.add(b.integer(5));
    std::vector<std::uint64_t> refs;
    // 1,000 references to a 1,000-character string copy about a million bytes, which must stay
    // within the limit.
    for (int i = 0; i < 2000; ++i) refs.push_back(i % 2 == 0 ? text : number);
    b.set(list, b.array(refs));
    auto parsed = parsePropertyList(b.build(list));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(plist_array_get_size(parsed.value().get()), 2000U);
}

TEST(PropertyListReader, MalformedBinaryStructureIsNotAPropertyList) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        BinaryPlistBuilder b;
        // Object 0 holds itself. Expansion would never end, yet the expected text is the one for
        // malformed input, not the one for excess complexity.
        b.add(b.array({0}));
        cases.push_back({"array inside itself", b.build(0)});
    }
    {
        BinaryPlistBuilder b;
        // The first list names keys, the second values: key object 2, value object 1, whose array
        // leads back to object 0.
        b.add(b.dictionary({2}, {1}));
        b.add(b.array({0}));
        b.add(b.ascii("key"));
        cases.push_back({"dictionary and array inside each other", b.build(0)});
    }
    {
        BinaryPlistBuilder b;
        // The file has one object, so 0 is the only valid reference.
        b.add(b.array({5}));
        cases.push_back({"reference beyond the objects", b.build(0)});
    }
    // The kinds whose marker carries a count: data, ASCII text, UTF-16 text, array and dictionary.
    // No content follows the marker here.
    for (std::uint8_t kind : {std::uint8_t{0x4}, std::uint8_t{0x5}, std::uint8_t{0x6}, std::uint8_t{0xA},
                              std::uint8_t{0xD}}) {
        BinaryPlistBuilder b;
        b.add(testing::markerWithCount(kind, 1ULL << 40));
        cases.push_back({"count of 2^40", b.build(0)});
        BinaryPlistBuilder c;
        // The largest count exposes arithmetic that wraps: 2^64 - 1 plus 1 is 0, which would pass
        // a simple bounds check.
        c.add(testing::markerWithCount(kind, ~0ULL));
        cases.push_back({"count of 2^64 - 1", c.build(0)});
    }
    {
        BinaryPlistBuilder b;
        b.add(b.integer(1));
        cases.push_back({"2^40 objects claimed", b.build(0, 1ULL << 40)});
        cases.push_back({"top object beyond the objects", b.build(3)});
        cases.push_back({"offset table beyond the file", b.build(0, 0, 1ULL << 33)});
        Bytes wideRefs = b.build(0);
        // The trailer is the last 32 bytes of the file; 25 from the end is its byte 7, which holds
        // the reference size.
        wideRefs[wideRefs.size() - 25] = 16;  // reference size
        cases.push_back({"16-byte references", wideRefs});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseError(c.bytes), kNotAPropertyList);
    }
}

TEST(PropertyListReader, A128BitIntegerIsReadOnlyWhenItFitsIn64Bits) {
    BinaryPlistBuilder fits;
    // The arguments are the high and low halves, so this is 2^64 - 1, the largest value that fits.
    fits.add(fits.integer128(0, ~0ULL));
    auto parsed = parsePropertyList(fits.build(0));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    std::uint64_t value = 0;
    plist_get_uint_val(parsed.value().get(), &value);
    EXPECT_EQ(value, ~0ULL);

    BinaryPlistBuilder tooLarge;
    // This is 2^64 + 5; a reader that kept just the low half would wrongly report 5.
    tooLarge.add(tooLarge.integer128(1, 5));
    EXPECT_EQ(parseError(tooLarge.build(0)), kPropertyListNumberTooLarge);
}

TEST(PropertyListReader, TextWithANulCharacterIsRefusedBeforeLibplistAssertsOnIt) {
    // libplist keeps such text as C strings and aborts the process when a key is read.
    BinaryPlistBuilder asciiKey;
    asciiKey.add(asciiKey.dictionary({1}, {2}));
    // The explicit length keeps the NUL; without it the string would end at "sche".
    asciiKey.add(asciiKey.ascii(std::string("sche\0ma", 7)));
    asciiKey.add(asciiKey.integer(1));
    EXPECT_EQ(parseError(asciiKey.build(0)), kPropertyListNulInText);

    BinaryPlistBuilder utf16Value;
    // The count of 2 is in 16-bit units. The high byte of "7" is zero too, so the check must look
    // at whole units, not single bytes.
    utf16Value.add(Bytes{0x62, 0x00, 0x37, 0x00, 0x00});  // UTF-16 "7" then U+0000
    EXPECT_EQ(parseError(utf16Value.build(0)), kPropertyListNulInText);

    // XML does not allow the character at all.
    const std::string xml("<plist><string>a\0b</string></plist>", 35);
    EXPECT_EQ(parseError(textBytes(xml)), kNotAPropertyList);
}

TEST(PropertyListReader, XmlWhoseElementsDoNotNestIsNotAPropertyList) {
    // The third text closes one element more than it opens, which would take a depth counter below
    // zero; the second and fourth end inside a comment and inside a tag.
    for (const char* text : {"<plist><array></dict></plist>", "<plist><array><!-- never closed", "<plist></plist></plist>",
                             "<plist><array"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseError(textBytes(text)), kNotAPropertyList);
    }
}

TEST(PropertyListReader, XmlCommentsAndCharacterDataDoNotCountAsNesting) {
    std::string text = R"(<?xml version="1.0"?><plist version="1.0"><array><!-- )";
    // One start tag more than the limit, so counting inside the comment would refuse the file
    // although its real nesting is a single array.
    for (std::size_t i = 0; i <= kMaxPropertyListDepth; ++i) text += "<array>";
    text += R"( --><string><![CDATA[<array><array>]]></string></array></plist>)";
    auto parsed = parsePropertyList(textBytes(text));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(plist_array_get_size(parsed.value().get()), 1U);
}

}  // namespace
}  // namespace ravo
