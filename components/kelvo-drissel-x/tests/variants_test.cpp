// Each build of the plug-in does what its name claims, and nothing else differs: the standard
// build is a row of the same table.
#include "plugin_fixture.h"

#include "ravo/four_char_code.h"

#include <algorithm>
#include <map>
#include <set>

namespace kelvo::testing {
namespace {

using namespace ravo::platform;

// Expectations for one build. The defaults describe the standard build, so a row spells out only
// where its build departs from it. Rows are filled by position, so a new field belongs at the end;
// one inserted earlier would shift the values of every row that reaches past it.
struct VariantCase {
  const char* file;  // in the test components folder; empty for the standard build
  uint32_t version = kStandardVersion;
  std::vector<std::string> missing = {};
  // Names whose value a restored full state must leave unapplied; direct writes are judged
  // separately, by the next list.
  std::vector<std::string> stateIgnores = {};
  std::vector<std::string> writesIgnored = {};
  bool silent = false;
  // When false, the build must hand out no state and must apply none it is given.
  bool fullState = true;
  bool tree = true;

  // Tests the first character, so the file name may be empty but never null.
  std::string path() const { return *file ? testComponentPath(file) : std::string(kStandardFile); }
  bool lists(const std::vector<std::string>& names, const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

// GoogleTest finds this by argument-dependent lookup and prints the file name in failure messages.
void PrintTo(const VariantCase& c, std::ostream* out) { *out << (*c.file ? c.file : "standard"); }

// Stands above the table because the rows copy it during start-up, which runs in order of
// definition within this file.
const std::vector<std::string> kSeven = {"Gate Threshold",      "Headroom Hero Gain", "Headroom Hero Bass",
                                         "Headroom Hero Treble", "Velvet Clean Volume", "Spring Reverb Mix",
                                         "Output Gain"};

const VariantCase kCases[] = {
    {""},
    {"kelvo-drissel-x-version-65793.so", 65793},
    {"kelvo-drissel-x-without-spring-reverb-mix.so", kStandardVersion, {"Spring Reverb Mix"}},
    {"kelvo-drissel-x-without-amp-type.so", kStandardVersion, {"Amp Type"}},
    {"kelvo-drissel-x-state-ignores-two.so", kStandardVersion, {}, {"Headroom Hero Middle", "Millipede Delay Time"}},
    {"kelvo-drissel-x-gain-writes-ignored.so", kStandardVersion, {}, {}, {"Headroom Hero Gain"}},
    {"kelvo-drissel-x-seven-stuck.so", kStandardVersion, {}, kSeven, kSeven},
    {"kelvo-drissel-x-silent.so", kStandardVersion, {}, {}, {}, true},
    {"kelvo-drissel-x-without-full-state.so", kStandardVersion, {}, {}, {}, false, false},
    {"kelvo-drissel-x-without-parameter-tree.so", kStandardVersion, {}, {}, {}, false, true, false},
};

// Every name hosts look up, roles, scene names and the preset steps.
const std::vector<std::string> kRequired = {
    "Headroom Hero Gain",   "Headroom Hero Bass",   "Headroom Hero Treble",     "Spring Reverb Mix",
    "Millipede Delay Blend", "Amp Type",            "Amp Section Active",       "Pre FX Section Active",
    "Gravity Tank Section Active", "Spring Reverb Active", "Spring Reverb Decay", "Millipede Delay Active",
    "Millipede Delay Time", "Millipede Delay Feedback", "Gate Active",          "Gate Threshold",
    "Headroom Hero Middle", "Headroom Hero Master", "Headroom Hero Bright",     "Headroom Hero Mid Boost",
    "Output Gain",          "Cab Section Active",   "Harmonic Tremolo Active",  "Doubler Active",
    "Post FX Section Active", "Justa Boost Active", "Halfman OD Active",        "Tealbreaker Active",
    "Antelope Filter Active", "EQ & Comp Section Active", "Preset Previous",    "Preset Next"};

// Both tests that write parameters leave these two out, though their names must still be
// published.
bool stepsPresets(const Parameter& p) { return p.displayName() == "Preset Previous" || p.displayName() == "Preset Next"; }

// Linear between the ends: for a range of 0 to 10, a fraction of 0.71 gives 7.1.
float pointInRange(const Parameter& p, float fraction) { return p.minimum() + fraction * (p.maximum() - p.minimum()); }

class KelvoVariants : public ::testing::TestWithParam<VariantCase> {
protected:
  // A fatal failure here keeps the test body from running, so the bodies use the unit without a
  // null check.
  void SetUp() override { ASSERT_NE(unit, nullptr); }

  // GoogleTest constructs the fixture anew for each test, so no test sees values another one
  // wrote.
  std::unique_ptr<AudioUnit> unit = makeUnit(GetParam().path());
};

TEST_P(KelvoVariants, HasTheStandardIdentityAndItsOwnVersion) {
  const VariantCase& c = GetParam();
  ComponentFile file = openComponent(c.path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file.entry->version, c.version);
  EXPECT_EQ(unit->componentVersion(), c.version);
  EXPECT_EQ(unit->componentName(), "Kelvo Drissel X");
  EXPECT_EQ(unit->componentDescription(),
            (ComponentDescription{ravo::code("aumf"), ravo::code("NKDX"), ravo::code("NDSP"), 0, 0}));
}

TEST_P(KelvoVariants, PublishesExactlyTheNamesItClaims) {
  const VariantCase& c = GetParam();
  // Compares both ways: a tree that should be absent fails the test just as a missing one does.
  ASSERT_EQ(unit->parameterTree() != nullptr, c.tree);
  if (!c.tree) return;
  std::map<std::string, int> counts;
  for (const Parameter* parameter : *unit->parameterTree()) ++counts[parameter->displayName()];
  // Looking up an unpublished name yields 0, and a name published twice yields 2, which fails
  // against the expected 1.
  for (const std::string& name : kRequired) EXPECT_EQ(counts[name], c.lists(c.missing, name) ? 0 : 1) << name;
}

TEST_P(KelvoVariants, SingleWritesReadBackUnlessIgnored) {
  const VariantCase& c = GetParam();
  ASSERT_EQ(unit->parameterTree() != nullptr, c.tree);
  if (!c.tree) return;  // nothing published, nothing to write
  std::map<Parameter*, float> written;
  for (Parameter* parameter : *unit->parameterTree()) {
    if (!(parameter->flags() & 0x80000000u) || stepsPresets(*parameter)) continue;
    const float value = pointInRange(*parameter, 0.71f);
    // If the parameter already held the target value, an ignored write would look like one that
    // arrived.
    ASSERT_NE(parameter->value(), value) << parameter->displayName();
    parameter->setValue(value);
    written[parameter] = value;
  }
  // One wait serves all the writes; reading back only afterwards also shows whether a later write
  // disturbed an earlier one.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  for (const auto& [parameter, value] : written) {
    const bool arrived = std::abs(parameter->value() - value) < kReadbackTolerance;
    // An ignored write that does arrive fails too, so a build cannot work better than its row
    // says.
    EXPECT_EQ(arrived, !c.lists(c.writesIgnored, parameter->displayName())) << parameter->displayName();
  }
}

TEST_P(KelvoVariants, AppliesAFullStateExceptWhatItIgnores) {
  const VariantCase& c = GetParam();
  // The state comes from the standard build, where every write takes effect.
  auto standard = makeUnit(kStandardFile);
  ASSERT_NE(standard, nullptr);
  // Keyed by address because the values are looked up again in another unit, whose parameter
  // objects are different ones.
  std::map<uint64_t, float> sent;
  for (Parameter* parameter : *standard->parameterTree()) {
    if (!(parameter->flags() & 0x80000000u) || stepsPresets(*parameter)) continue;
    parameter->setValue(pointInRange(*parameter, 0.37f));
    sent[parameter->address()] = pointInRange(*parameter, 0.37f);
  }
  // Gives the writes time to land before the state is captured below.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));

  EXPECT_EQ(unit->fullStateForDocument().has_value(), c.fullState);
  EXPECT_EQ(!unit->fullState().empty(), c.fullState);
  // No error is expected even from the build without full state: it accepts the state and leaves
  // its parameters alone.
  EXPECT_FALSE(unit->setFullState(standard->fullState()).has_value());
  if (!c.tree) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  for (Parameter* parameter : *unit->parameterTree()) {
    auto value = sent.find(parameter->address());
    // Skips what was never sent, such as the preset steps.
    if (value == sent.end()) continue;
    const bool applied = std::abs(parameter->value() - value->second) < kReadbackTolerance;
    // Ignored direct writes play no part here: the build that ignores gain writes must still take
    // the gain from a state.
    const bool expected = c.fullState && !c.lists(c.stateIgnores, parameter->displayName());
    EXPECT_EQ(applied, expected) << parameter->displayName();
  }
}

TEST_P(KelvoVariants, SoundsUnlessSilent) {
  const VariantCase& c = GetParam();
  OfflineRender render(*unit);
  ASSERT_TRUE(render.error().empty());
  const Stereo y = render.process(Stereo::both(noise(0.3f, 24000)));
  // Checked before the level, so a failed render cannot pass for silence.
  ASSERT_EQ(render.lastStatus(), kNoErr);
  // The louder channel decides: a silent build needs both at exactly zero, while any other needs
  // just one above the floor.
  const double level = std::max(rms(y.left), rms(y.right));
  if (c.silent) {
    EXPECT_EQ(level, 0.0);
  } else {
    EXPECT_GT(level, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, KelvoVariants, ::testing::ValuesIn(kCases), [](const auto& row) {
  // Dropping three characters removes ".so", so every named file must end that way. The empty name
  // is handled apart because GoogleTest rejects empty test names.
  const std::string file = row.param.file;
  return file.empty() ? std::string("standard") : testNameOf(file.substr(0, file.size() - 3));
});

}  // namespace
}  // namespace kelvo::testing
