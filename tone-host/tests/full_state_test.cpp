#include "snapshot/full_state.h"

#include "binary_plist_builder.h"
#include "snapshot_samples.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravo {
namespace {

using platform::plist::Array;
using platform::plist::Data;
using platform::plist::Date;
using platform::plist::Dictionary;
using platform::plist::Uid;
using platform::plist::Value;

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string xmlState(std::string_view entries) {
  return std::string(R"(<?xml version="1.0"?><plist version="1.0">)") + std::string(entries) + "</plist>";
}

TEST(FullState, EveryKindOfValueSurvivesTheRoundTrip) {
  Dictionary state{
      {"flag", true},
      {"off", false},
      {"count", int64_t(-42)},
      {"large", std::numeric_limits<int64_t>::max()},
      {"gain", 0.1},               // not exact as a 32-bit float
      {"half", 0.5f},              // exact as a 32-bit float
      {"name", "Clean – Spring"},  // non-ASCII text
      {"blob", Data{0, 1, 2, 255}},
      {"empty blob", Data{}},
      {"saved", Date{736672089, 123457}},
      {"object", Uid{42}},
      {"list", Array{Value(int64_t(1)), Value("two"), Value(Array{}), Value(Dictionary{{"k", 3.25}})}},
      {"nested", Dictionary{{"deeper", Dictionary{{"x", int64_t(0)}}}}},
  };
  auto bytes = fullStateToBytes(state);
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_GE(bytes.value().size(), 8u);
  EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().begin() + 8), "bplist00");
  auto back = fullStateFromBytes(bytes.value());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), state);
}

// Dates and UIDs as another writer puts them into a state (built here with libplist itself):
// read, written again and read again, they stay what was written.
struct StateKindCase {
  const char* name;
  std::function<void(plist_t state)> fill;
  Dictionary expected;
};

void PrintTo(const StateKindCase& c, std::ostream* out) { *out << c.name; }

class StateKinds : public ::testing::TestWithParam<StateKindCase> {};

TEST_P(StateKinds, SurviveBytesToDictionaryToBytesToDictionary) {
  PropertyList state(plist_new_dict());
  GetParam().fill(state.get());

  auto first = fullStateFromBytes(testing::binaryOf(state));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value(), GetParam().expected);
  auto bytes = fullStateToBytes(first.value());
  ASSERT_TRUE(bytes) << bytes.error();
  auto second = fullStateFromBytes(bytes.value());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value(), GetParam().expected);
}

constexpr uint32_t kLargestUid = std::numeric_limits<uint32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    FullState, StateKinds,
    ::testing::Values(
        StateKindCase{"DateAtTheTopOfTheState",
                      [](plist_t s) { plist_dict_set_item(s, "saved", plist_new_date(736672089, 123457)); },
                      {{"saved", Date{736672089, 123457}}}},
        // libplist reads this one back a microsecond short when taken at its word.
        StateKindCase{"DateJustPastAWholeSecond", [](plist_t s) { plist_dict_set_item(s, "t", plist_new_date(1, 1)); },
                      {{"t", Date{1, 1}}}},
        StateKindCase{"DateHalfASecondBefore2001",
                      [](plist_t s) { plist_dict_set_item(s, "t", plist_new_date(-1, 500000)); },
                      {{"t", Date{-1, 500000}}}},
        StateKindCase{"DateLongBefore2001",
                      [](plist_t s) { plist_dict_set_item(s, "t", plist_new_date(-736672089, 999999)); },
                      {{"t", Date{-736672089, 999999}}}},
        StateKindCase{"Uid", [](plist_t s) { plist_dict_set_item(s, "object", plist_new_uid(7)); },
                      {{"object", Uid{7}}}},
        StateKindCase{"LargestUid", [](plist_t s) { plist_dict_set_item(s, "object", plist_new_uid(kLargestUid)); },
                      {{"object", Uid{kLargestUid}}}},
        StateKindCase{"DateInAnArrayInADictionary",
                      [](plist_t s) {
                        plist_t list = plist_new_array();
                        plist_array_append_item(list, plist_new_uint(1));
                        plist_array_append_item(list, plist_new_date(736672089, 999999));
                        plist_array_append_item(list, plist_new_uid(3));
                        plist_t inner = plist_new_dict();
                        plist_dict_set_item(inner, "list", list);
                        plist_dict_set_item(s, "inner", inner);
                      },
                      {{"inner", Dictionary{{"list", Array{Value(int64_t(1)), Value(Date{736672089, 999999}),
                                                           Value(Uid{3})}}}}}}),
    [](const ::testing::TestParamInfo<StateKindCase>& test) { return std::string(test.param.name); });

// What libplist would not give back as it was is refused, rather than stored changed.
struct RefusedStateCase {
  const char* name;
  Dictionary state;
  std::string_view error;
};

void PrintTo(const RefusedStateCase& c, std::ostream* out) { *out << c.name; }

class RefusedStates : public ::testing::TestWithParam<RefusedStateCase> {};

TEST_P(RefusedStates, AreNotWritten) {
  auto bytes = fullStateToBytes(GetParam().state);
  ASSERT_FALSE(bytes) << "written";
  EXPECT_EQ(bytes.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    FullState, RefusedStates,
    ::testing::Values(
        RefusedStateCase{"TextWithNul", {{"text", std::string("a\0b", 3)}}, kPropertyListNulInText},
        RefusedStateCase{"KeyWithNul", {{std::string("k\0", 2), 1}}, kPropertyListNulInText},
        RefusedStateCase{"TextWithNulInAnArray",
                         {{"list", Array{Value("fine"), Value(std::string("a\0", 2))}}},
                         kPropertyListNulInText},
        RefusedStateCase{"DateWithAWholeSecondOfMicroseconds", {{"t", Date{0, 1'000'000}}}, kStateDateNotCarried},
        RefusedStateCase{"DateWithNegativeMicroseconds", {{"t", Date{5, -1}}}, kStateDateNotCarried},
        // libplist reads every date it cannot convert as this one.
        RefusedStateCase{"DateAtTheLowestSecond", {{"t", Date{std::numeric_limits<int32_t>::min(), 0}}},
                         kStateDateNotCarried},
        RefusedStateCase{"UidWiderThan32Bits", {{"object", Uid{uint64_t{kLargestUid} + 1}}}, kStateUidTooLarge},
        RefusedStateCase{"UidWiderThan32BitsDeepInside",
                         {{"inner", Dictionary{{"list", Array{Value(Uid{std::numeric_limits<uint64_t>::max()})}}}}},
                         kStateUidTooLarge}),
    [](const ::testing::TestParamInfo<RefusedStateCase>& test) { return std::string(test.param.name); });

TEST(FullState, RefusesToReadWhatIsNoStateOrCannotBeReadFaithfully) {
  EXPECT_EQ(fullStateFromBytes(bytesOf(xmlState("<array><integer>1</integer></array>"))).error(), kStateNotADictionary);
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(fullStateFromBytes(junk).error(), kNotAPropertyList);
  // libplist holds a date's seconds from 2001 in 32 bits and reads dates beyond them wrongly.
  for (const char* date : {"2100-01-01T00:00:00Z", "1900-01-01T00:00:00Z"}) {
    const std::string state = xmlState(std::string("<dict><key>t</key><date>") + date + "</date></dict>");
    EXPECT_EQ(fullStateFromBytes(bytesOf(state)).error(), kStateDateNotCarried) << date;
  }
}

// Spreads 0, 1, 2, … over all 64 bits (the SplitMix64 finaliser), for a sequence without a period.
uint64_t scrambled(uint64_t i) {
  uint64_t z = i * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Entry i of a long array: one of a thousand names, in a scrambled order so that any reordering
// shows. Real states repeat text this way, and a binary property list stores each text once.
const std::vector<std::string>& names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> texts;
    for (int name = 0; name < 1000; ++name) texts.push_back("tone " + std::to_string(name));
    return texts;
  }();
  return all;
}
size_t nameOf(uint64_t entry) { return scrambled(entry) % names().size(); }

// Index of the first entry of `read` that differs from the long array's, or its size.
size_t firstDifference(const Array& read) {
  for (size_t i = 0; i < read.size(); ++i) {
    const auto* text = read[i].get<std::string>();
    if (text == nullptr || *text != names()[nameOf(i)]) return i;
  }
  return read.size();
}

// libplist finds an array item by index by walking from the first one: reading this state item
// by index takes hours, in order a fraction of a second. Shaped like the states that showed it:
// a small file whose array refers to a few shared texts again and again.
TEST(FullState, AMillionEntryArrayIsReadInOrder) {
  constexpr uint64_t kEntries = 1'000'000;
  testing::BinaryPlistBuilder file(2);  // two-byte references: 1,003 objects
  const uint64_t root = file.reserve();
  const uint64_t key = file.add(file.ascii("entries"));
  const uint64_t array = file.reserve();
  const uint64_t firstName = file.add(file.ascii(names().front()));
  for (size_t name = 1; name < names().size(); ++name) file.add(file.ascii(names()[name]));
  std::vector<uint64_t> references(kEntries);
  for (uint64_t i = 0; i < kEntries; ++i) references[i] = firstName + nameOf(i);
  file.set(array, file.array(references));
  file.set(root, file.dictionary({key}, {array}));

  auto state = fullStateFromBytes(file.build(root));
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state.value().size(), 1u);
  const Array* read = state.value().at("entries").get<Array>();
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->size(), kEntries);
  EXPECT_EQ(firstDifference(*read), kEntries);
}

// Written and read back, a long array keeps its order and content. (libplist grows an array it
// builds a few items at a time, which costs the square of its length wherever realloc copies, as
// under AddressSanitizer: this size keeps such builds quick.)
TEST(FullState, ALongArrayKeepsItsOrderThroughBytesAndBack) {
  constexpr uint64_t kEntries = 100'000;
  Array entries;
  entries.reserve(kEntries);
  for (uint64_t i = 0; i < kEntries; ++i) entries.emplace_back(names()[nameOf(i)]);
  Dictionary state;
  state["entries"] = std::move(entries);

  auto bytes = fullStateToBytes(state);
  ASSERT_TRUE(bytes) << bytes.error();
  auto back = fullStateFromBytes(bytes.value());
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back.value().size(), 1u);
  const Array* read = back.value().at("entries").get<Array>();
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->size(), kEntries);
  EXPECT_EQ(firstDifference(*read), kEntries);
}

}  // namespace
}  // namespace ravo
