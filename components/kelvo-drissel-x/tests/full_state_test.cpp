// The full state: what it holds, that it carries a tone from one instance to another, and that
// states the plug-in cannot read change nothing.
#include "plugin_fixture.h"

#include <map>

namespace kelvo::testing {
namespace {

using namespace ravo::platform;
namespace pl = ravo::platform::plist;

// Keyed by address, so two units compare equal whatever order their trees list the parameters in.
// The unit must have a parameter tree.
std::map<uint64_t, float> valuesOf(const AudioUnit& unit) {
  std::map<uint64_t, float> values;
  for (const Parameter* parameter : *unit.parameterTree()) values[parameter->address()] = parameter->value();
  return values;
}

// Every writable parameter moved away from where a fresh instance has it, within range.
const std::map<std::string, float> kTone = {
    {"Headroom Hero Gain", 0.83f},  {"Headroom Hero Bass", 0.21f},    {"Spring Reverb Mix", 0.6f},
    {"Amp Type", 3.0f},             {"Millipede Delay Time", 512.5f}, {"Output Gain", -7.25f},
    {"Gate Threshold", -40.0f},     {"Cab High Cut", 7300.0f},        {"Doubler Active", 1.0f},
    {"Velvet Clean Volume", 0.33f},
    {"Preset Next", 1.0f},  // also steps the read-only preset number, which the state must carry
};

// Gives each test a fresh pair of units: `source` carries the changed tone, and `target` still has
// its starting values.
class KelvoFullState : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here also skips the test body, so the tests can use both pointers unchecked.
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    for (const auto& [name, value] : kTone) set(*source, name, value);
    // Writes take effect late, so each one is confirmed before a test starts. Otherwise a test
    // could capture a state that is only partly changed.
    for (const auto& [name, value] : kTone) ASSERT_TRUE(readsBack(*findParameter(*source, name), value)) << name;
  }

  std::unique_ptr<AudioUnit> source = makeUnit(kStandardFile);
  std::unique_ptr<AudioUnit> target = makeUnit(kStandardFile);
};

TEST_F(KelvoFullState, CarriesEveryParameterIntoAnotherInstance) {
  const pl::Dictionary state = source->fullState();
  ASSERT_FALSE(state.empty());
  const auto expected = valuesOf(*source);
  // If both units already matched, the comparison below would pass without anything having been
  // carried over.
  ASSERT_NE(valuesOf(*target), expected);

  // An empty result means that no error was reported.
  EXPECT_FALSE(target->setFullState(state).has_value());
  // Applied values arrive after the call returns. Polling ends as soon as they match and gives up
  // after 100 ms, and the check after the loop then shows which values differ.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (valuesOf(*target) != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(valuesOf(*target), expected);
  // This compares the whole dictionary, so the blob, the version and the readable entries must
  // match too, not just the values.
  EXPECT_EQ(target->fullState(), state) << "a restored state reads back as the same state";
}

TEST_F(KelvoFullState, TheDocumentFormIsTheSameState) {
  auto document = source->fullStateForDocument();
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document, source->fullState());
}

TEST_F(KelvoFullState, AppliedValuesArriveLateLikeSingleWrites) {
  Parameter* gain = findParameter(*target, "Headroom Hero Gain");
  const float before = gain->value();
  const auto start = std::chrono::steady_clock::now();
  target->setFullState(source->fullState());
  const float early = gain->value();
  // The clock is read after the value, so the measured time covers the read. If the thread was
  // held up for 500 microseconds or more, the new value may rightly be there already, and the
  // check is skipped.
  if (std::chrono::steady_clock::now() - start < std::chrono::microseconds(500)) {
    EXPECT_EQ(early, before);
  }
  EXPECT_TRUE(readsBack(*gain, 0.83f));
}

TEST_F(KelvoFullState, KeepsTheVersionThatWroteIt) {
  const pl::Dictionary state = source->fullState();
  auto version = state.find("version");
  ASSERT_NE(version, state.end());
  // The type is checked first, because the next line dereferences the pointer.
  ASSERT_NE(version->second.get<int64_t>(), nullptr);
  EXPECT_EQ(*version->second.get<int64_t>(), int64_t{kStandardVersion});
}

// States another plug-in (or a damaged file) produced: each must leave every value as it was.
TEST_F(KelvoFullState, IgnoresStatesItCannotRead) {
  const pl::Dictionary good = source->fullState();
  // Works on a copy, so every case has exactly one defect and `good` stays intact for the next.
  auto damaged = [&](auto change) {
    pl::Dictionary copy = good;
    change(copy);
    return copy;
  };
  // Returns a reference, so the cases edit the blob inside the copied dictionary. Byte 4 is the
  // lowest byte of the count, and byte 20 is the first byte of the second entry (8 for the header,
  // 12 for the first entry), where only the checksum can notice a change.
  auto blob = [](pl::Dictionary& d) -> pl::Data& { return std::get<pl::Data>(d.at("data").content); };
  const std::vector<std::pair<std::string, pl::Dictionary>> cases = {
      {"empty dictionary", {}},
      {"foreign keys only", pl::Dictionary{{"otherVendorState", pl::Value(pl::Data{1, 2, 3})}}},
      {"no data", damaged([](pl::Dictionary& d) { d.erase("data"); })},
      {"data of the wrong type", damaged([](pl::Dictionary& d) { d["data"] = pl::Value("text"); })},
      {"unknown format", damaged([](pl::Dictionary& d) { d["format"] = pl::Value(int64_t{2}); })},
      {"format missing", damaged([](pl::Dictionary& d) { d.erase("format"); })},
      {"truncated data", damaged([&](pl::Dictionary& d) { blob(d).resize(blob(d).size() - 5); })},
      {"flipped bit", damaged([&](pl::Dictionary& d) { blob(d)[20] ^= 0x04; })},
      {"wrong magic", damaged([&](pl::Dictionary& d) { blob(d)[0] = 'X'; })},
      {"count larger than the data", damaged([&](pl::Dictionary& d) { blob(d)[4] = 0xFF; })},
  };
  const auto before = valuesOf(*target);
  for (const auto& [label, state] : cases) {
    // An unreadable state is ignored quietly and not reported as an error.
    EXPECT_FALSE(target->setFullState(state).has_value()) << label;
  }
  // Values from an accepted state would arrive late, so comparing at once could pass even though a
  // change was on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_EQ(valuesOf(*target), before);
}

TEST_F(KelvoFullState, SkipsAddressesItDoesNotHave) {
  // A state written by a build with a parameter this one lacks still restores the rest.
  auto reduced = makeUnit(testComponentPath("kelvo-drissel-x-without-spring-reverb-mix.so"));
  ASSERT_NE(reduced, nullptr);
  ASSERT_FALSE(reduced->setFullState(source->fullState()).has_value());
  // The source state also holds the mix value, so this shows that one unknown address does not
  // stop the others.
  EXPECT_TRUE(readsBack(*findParameter(*reduced, "Headroom Hero Gain"), 0.83f));
  // Confirms that this build really lacks the parameter; without that the test would prove
  // nothing.
  EXPECT_EQ(findParameter(*reduced, "Spring Reverb Mix"), nullptr);
}

}  // namespace
}  // namespace kelvo::testing
