#include "snapshot/full_state.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <limits>

namespace ravo {
namespace {

using platform::plist::Array;
using platform::plist::Data;
using platform::plist::Dictionary;
using platform::plist::Value;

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

TEST(FullState, RefusesWhatAStateCannotBe) {
  EXPECT_EQ(fullStateToBytes(Dictionary{{"text", std::string("a\0b", 3)}}).error(), kPropertyListNulInText);
  EXPECT_EQ(fullStateToBytes(Dictionary{{std::string("k\0", 2), 1}}).error(), kPropertyListNulInText);

  const std::string array = R"(<?xml version="1.0"?><plist version="1.0"><array><integer>1</integer></array></plist>)";
  EXPECT_EQ(fullStateFromBytes({reinterpret_cast<const uint8_t*>(array.data()), array.size()}).error(),
            kStateNotADictionary);
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(fullStateFromBytes(junk).error(), kNotAPropertyList);

  PropertyList withDate(plist_new_dict());
  plist_dict_set_item(withDate.get(), "when", plist_new_date(0, 0));
  EXPECT_EQ(fullStateFromPropertyList(withDate).error(), kStateValueUnsupported);
}

}  // namespace
}  // namespace ravo
