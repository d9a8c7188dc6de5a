// The published parameter list and how written values arrive.
#include "plugin_fixture.h"

#include <cmath>
#include <map>
#include <set>

namespace kelvo::testing {
namespace {

using namespace ravo::platform;
using Clock = std::chrono::steady_clock;

// Mask for the top bit of a parameter's flags; the tests below treat a parameter without it as
// read-only.
constexpr uint32_t kWritable = 0x80000000u;

const std::vector<std::string> kRoleNames = {"Headroom Hero Gain", "Headroom Hero Bass", "Headroom Hero Treble",
                                             "Spring Reverb Mix", "Millipede Delay Blend"};
const std::vector<std::string> kSceneNames = {
    "Amp Type",                  "Amp Section Active",     "Pre FX Section Active",     "Gravity Tank Section Active",
    "Spring Reverb Active",      "Spring Reverb Decay",    "Millipede Delay Active",    "Millipede Delay Time",
    "Millipede Delay Feedback",  "Gate Active",            "Gate Threshold",            "Headroom Hero Middle",
    "Headroom Hero Master",      "Headroom Hero Bright",   "Headroom Hero Mid Boost",   "Output Gain",
    "Cab Section Active",        "Harmonic Tremolo Active", "Doubler Active",           "Post FX Section Active",
    "Justa Boost Active",        "Halfman OD Active",      "Tealbreaker Active",        "Antelope Filter Active",
    "EQ & Comp Section Active"};

// Gives each test its own instance. A fatal failure in SetUp keeps the test body from running, so
// the tests can use the unit and its tree without checking them again.
class KelvoParameters : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->parameterTree(), nullptr);
  }
  const std::vector<Parameter*>& tree() const { return *unit->parameterTree(); }
  // Must return a reference, so an unknown name records a failure and falls back to the first
  // parameter, letting the test run on without a null dereference. This needs a tree that is not
  // empty.
  Parameter& named(const std::string& name) {
    Parameter* parameter = findParameter(*unit, name);
    EXPECT_NE(parameter, nullptr) << name;
    return parameter ? *parameter : *tree().front();
  }

  std::unique_ptr<AudioUnit> unit = makeUnit(kStandardFile);
};

TEST_F(KelvoParameters, EveryNameTheHostsLookUpIsPublishedExactlyOnce) {
  // Counting names catches both faults at once: a missing name reads 0 from the map and a
  // duplicate reads 2 or more, and neither equals 1.
  std::map<std::string, int> counts;
  for (const Parameter* parameter : tree()) ++counts[parameter->displayName()];
  std::vector<std::string> required = kRoleNames;
  required.insert(required.end(), kSceneNames.begin(), kSceneNames.end());
  required.insert(required.end(), {"Preset Previous", "Preset Next"});
  // 5 role names, 25 scene names and the 2 preset steps make 32; the tree must hold at least three
  // more.
  ASSERT_EQ(required.size(), 32u);
  for (const std::string& name : required) EXPECT_EQ(counts[name], 1) << name;
  EXPECT_EQ(kSceneNames.size(), 25u);
  EXPECT_GE(tree().size(), 35u);
}

TEST_F(KelvoParameters, AddressesAreUniqueStableAndUseTheWholeRange) {
  std::set<uint64_t> addresses;
  bool above32 = false, above63 = false;
  for (const Parameter* parameter : tree()) {
    // insert reports false in second when the address is already in the set, which names the later
    // of two clashing parameters.
    EXPECT_TRUE(addresses.insert(parameter->address()).second) << parameter->displayName();
    // At least one address must need more than 32 bits and one must have the top bit set, so code
    // that narrows addresses or treats them as signed would show up.
    above32 |= parameter->address() > 0xFFFF'FFFFull;
    above63 |= parameter->address() > 0x7FFF'FFFF'FFFF'FFFFull;
  }
  EXPECT_TRUE(above32);
  EXPECT_TRUE(above63);

  // A second instance publishes the same list in the same order.
  auto other = makeUnit(kStandardFile);
  ASSERT_NE(other, nullptr);
  // Must stop on a size mismatch, since the loop indexes both lists with one counter.
  ASSERT_EQ(other->parameterTree()->size(), tree().size());
  for (size_t i = 0; i < tree().size(); ++i) {
    EXPECT_EQ((*other->parameterTree())[i]->address(), tree()[i]->address());
    EXPECT_EQ((*other->parameterTree())[i]->displayName(), tree()[i]->displayName());
  }
}

TEST_F(KelvoParameters, RangesHoldTheirValuesAndTheRolesAreNormalized) {
  for (const Parameter* parameter : tree()) {
    // Strictly less: the read-only test below relies on the two ends being different values.
    EXPECT_LT(parameter->minimum(), parameter->maximum()) << parameter->displayName();
    EXPECT_GE(parameter->value(), parameter->minimum()) << parameter->displayName();
    EXPECT_LE(parameter->value(), parameter->maximum()) << parameter->displayName();
  }
  for (const std::string& role : kRoleNames) {
    EXPECT_EQ(named(role).minimum(), 0.0f) << role;
    EXPECT_EQ(named(role).maximum(), 1.0f) << role;
    EXPECT_TRUE(named(role).flags() & kWritable) << role;
  }
  Parameter& ampType = named("Amp Type");
  EXPECT_EQ(ampType.minimum(), 0.0f);
  EXPECT_EQ(ampType.maximum(), 3.0f);
  EXPECT_EQ(ampType.value(), 1.0f) << "Headroom Hero is the amp a fresh instance starts with";
  for (const char* name : {"Preset Previous", "Preset Next"}) EXPECT_TRUE(named(name).flags() & kWritable) << name;
}

TEST_F(KelvoParameters, ReadOnlyValuesIgnoreWritesAndStayPutWhileAudioRuns) {
  std::vector<Parameter*> readOnly;
  for (Parameter* parameter : tree()) {
    if (!(parameter->flags() & kWritable)) readOnly.push_back(parameter);
  }
  ASSERT_FALSE(readOnly.empty());
  std::vector<float> before;
  for (Parameter* parameter : readOnly) {
    before.push_back(parameter->value());
    // Writes whichever end differs from the current value: the minimum when it sits at the
    // maximum, otherwise the maximum. A write that got through would therefore be visible.
    parameter->setValue(parameter->value() == parameter->maximum() ? parameter->minimum() : parameter->maximum());
  }
  OfflineRender render(*unit);
  ASSERT_TRUE(render.error().empty());
  // One second of loud noise, then a pause longer than the 10 ms a written value may take, gives
  // both the audio and a late write the chance to move the value.
  render.process(Stereo::both(noise(0.8f, 48000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (size_t i = 0; i < readOnly.size(); ++i) EXPECT_EQ(readOnly[i]->value(), before[i]) << readOnly[i]->displayName();
}

TEST_F(KelvoParameters, WrittenValuesArriveAfterAShortDelay) {
  Parameter& gain = named("Headroom Hero Gain");
  // The first read must happen well inside the delay; on a machine too busy to manage that,
  // try again rather than judge the plug-in by the scheduler.
  bool sawOldValue = false;
  for (int attempt = 0; attempt < 20 && !sawOldValue; ++attempt) {
    // Alternating 0.9 and 0.1 makes each retry write something other than what the previous one
    // left, so the old and new values can be told apart.
    const float target = attempt % 2 == 0 ? 0.9f : 0.1f;
    const float before = gain.value();
    const auto start = Clock::now();
    gain.setValue(target);
    const float early = gain.value();
    // The clock is read after the early read, so a short elapsed time proves that both the write
    // and the read fell within the 500 microseconds. A slower attempt says nothing about the delay
    // and is not judged.
    if (Clock::now() - start < std::chrono::microseconds(500)) {
      EXPECT_EQ(early, before) << "a written value must not be readable at once";
      sawOldValue = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NEAR(gain.value(), target, kReadbackTolerance) << "and must be readable within 10 ms";
  }
  EXPECT_TRUE(sawOldValue);
}

TEST_F(KelvoParameters, TheDelayRunsWithoutAudioAndTheLastWriteWins) {
  Parameter& time = named("Millipede Delay Time");
  // No render is set up in this test, so the values must arrive without audio running.
  time.setValue(700.0f);
  time.setValue(250.0f);
  EXPECT_TRUE(readsBack(time, 250.0f));
  // Waits past the delay once more, so a superseded 700 that arrived late would be caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_NEAR(time.value(), 250.0f, kReadbackTolerance);
}

TEST_F(KelvoParameters, WritesAreClampedIntoRangeAndNonNumbersIgnored) {
  Parameter& output = named("Output Gain");
  output.setValue(output.maximum() + 100.0f);
  EXPECT_TRUE(readsBack(output, output.maximum()));
  output.setValue(-3.5f);
  EXPECT_TRUE(readsBack(output, -3.5f));
  // Neither write may land. Minus infinity is the telling case: clamping it like the oversized
  // write above would give the minimum instead of leaving -3.5.
  output.setValue(std::nanf(""));
  output.setValue(-INFINITY);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_EQ(output.value(), -3.5f);
}

TEST_F(KelvoParameters, PresetStepsMoveThePresetNumber) {
  Parameter* number = nullptr;
  for (Parameter* parameter : tree()) {
    if (parameter->displayName() == "Preset Number") number = parameter;
  }
  ASSERT_NE(number, nullptr);
  ASSERT_FALSE(number->flags() & kWritable);
  const float start = number->value();
  // Writing 1 to a step parameter moves the read-only number by one, so the start value needs room
  // above it. The step parameter itself then reads 1.
  named("Preset Next").setValue(1.0f);
  EXPECT_TRUE(readsBack(*number, start + 1.0f));
  EXPECT_TRUE(readsBack(named("Preset Next"), 1.0f));
  named("Preset Previous").setValue(1.0f);
  EXPECT_TRUE(readsBack(*number, start));
}

// Writes on the main thread while another thread renders, as in live playback.
TEST(KelvoConcurrency, WritesWhileRenderingStayConsistent) {
  auto unit = makeUnit(kStandardFile);
  ASSERT_NE(unit, nullptr);
  OfflineRender render(*unit, 256);
  ASSERT_TRUE(render.error().empty());
  Parameter* gain = findParameter(*unit, "Headroom Hero Gain");
  Parameter* delay = findParameter(*unit, "Millipede Delay Time");
  ASSERT_TRUE(gain && delay);

  std::atomic<bool> stop{false};
  std::atomic<bool> finite{true};
  // The audio thread reports through atomics and the checks follow the join. No fatal assertion
  // may stand between here and the join, because returning with a joinable std::thread ends the
  // process.
  std::thread audio([&] {
    // Eight blocks of 256 frames, rendered again and again into the same output until stop is set.
    const Stereo input = Stereo::both(noise(0.5f, 256 * 8));
    Stereo output(input.frames());
    while (!stop.load()) {
      render.processInto(input, output);
      if (!allFinite(output)) finite = false;
    }
  });
  for (int i = 0; i < 400; ++i) {
    // Gain cycles through 0.0 to 0.9 and the delay time through 20 to 1000 in steps of 20. The
    // last pass, i = 399, writes a gain of 0.9, the value expected after the join.
    gain->setValue(float(i % 10) / 10.0f);
    delay->setValue(20.0f + float(i % 50) * 20.0f);
    (void)gain->value();
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  // Must come before the join, which would otherwise wait forever on the render loop.
  stop = true;
  audio.join();
  EXPECT_TRUE(finite.load());
  EXPECT_TRUE(readsBack(*gain, 0.9f));
  EXPECT_EQ(render.lastStatus(), kNoErr);
}

}  // namespace
}  // namespace kelvo::testing
