// The sound: each control moves the sound the way its name says, switched-off sections leave
// the signal alone, tails stop at reset, and no setting makes the output blow up.
#include "plugin_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kelvo::testing {
namespace {

using namespace ravo::platform;

constexpr size_t kSecond = 48000;

// One instance with offline rendering set up.
class Rig {
public:
  explicit Rig(const std::string& file = kStandardFile, uint32_t block = 512) : unit_(makeUnit(file)) {
    if (unit_) render_ = std::make_unique<OfflineRender>(*unit_, block);
  }
  bool ready() const { return render_ && render_->error().empty(); }
  AudioUnit& unit() { return *unit_; }

  void set(const std::map<std::string, float>& values) {
    for (const auto& [name, value] : values) testing::set(*unit_, name, value);
  }
  void setAllSwitches(float value) {
    for (const std::string& name : sectionSwitches()) testing::set(*unit_, name, value);
  }
  Stereo process(const Stereo& input, bool unitMemory = false) {
    Stereo out = render_->process(input, unitMemory);
    EXPECT_EQ(render_->lastStatus(), kNoErr);
    return out;
  }
  Stereo process(const std::vector<float>& mono) { return process(Stereo::both(mono)); }

private:
  std::unique_ptr<AudioUnit> unit_;
  std::unique_ptr<OfflineRender> render_;
};

// Amp and cabinet only: the part of the chain that makes the amp sound.
const std::map<std::string, float> kAmpOnly = {
    {"Gate Active", 0},         {"Pre FX Section Active", 0},  {"EQ & Comp Section Active", 0},
    {"Amp Section Active", 1},  {"Cab Section Active", 1},     {"Post FX Section Active", 0},
    {"Gravity Tank Section Active", 0}, {"Amp Type", 1},
};

// Harmonics 2 to 8 against the fundamental, over the second half of the output.
double distortion(const std::vector<float>& y, double fundamental) {
  const size_t begin = y.size() / 2;
  double harmonics = 0;
  for (int h = 2; h <= 8; ++h) harmonics += std::pow(toneAmplitude(y, fundamental * h, begin, y.size()), 2);
  return std::sqrt(harmonics) / toneAmplitude(y, fundamental, begin, y.size());
}

TEST(KelvoSound, GainRaisesTheHarmonicContentOfASine) {
  const std::vector<float> gains = {0.1f, 0.3f, 0.5f, 0.9f};
  std::vector<double> measured;
  for (float gain : gains) {
    Rig rig;
    ASSERT_TRUE(rig.ready());
    rig.set(kAmpOnly);
    rig.set({{"Headroom Hero Gain", gain}});
    measured.push_back(distortion(rig.process(sine(220.0, 0.25f, kSecond)).left, 220.0));
  }
  for (size_t i = 1; i < gains.size(); ++i) {
    EXPECT_GT(measured[i], measured[i - 1]) << "gain " << gains[i] << " against " << gains[i - 1];
  }
  EXPECT_LT(measured.front(), 0.05) << "low gain stays nearly clean";
  EXPECT_GT(measured.back(), 0.25) << "high gain is plainly distorted";
}

TEST(KelvoSound, BassAndTrebleMoveTheSpectralBalance) {
  auto balance = [](const std::map<std::string, float>& tone) {
    Rig rig;
    EXPECT_TRUE(rig.ready());
    rig.set(kAmpOnly);
    rig.set({{"Headroom Hero Gain", 0.2f}});
    rig.set(tone);
    return lowToHighRatio(rig.process(noise(0.1f, kSecond)).left, 200.0, 2000.0, kSecond / 4);
  };
  const double bassDown = balance({{"Headroom Hero Bass", 0.0f}});
  const double bassUp = balance({{"Headroom Hero Bass", 1.0f}});
  const double trebleDown = balance({{"Headroom Hero Treble", 0.0f}});
  const double trebleUp = balance({{"Headroom Hero Treble", 1.0f}});
  EXPECT_GT(bassUp, 2.0 * bassDown) << "more bass: more low end relative to the highs";
  EXPECT_LT(trebleUp, 0.5 * trebleDown) << "more treble: more highs relative to the low end";
}

struct TailCase {
  const char* mix;
  std::map<std::string, float> others;  // the other time effect switched off
};

void PrintTo(const TailCase& c, std::ostream* out) { *out << c.mix; }

class KelvoTails : public ::testing::TestWithParam<TailCase> {};

TEST_P(KelvoTails, AddEnergyAfterTheInputStops) {
  const TailCase& tail = GetParam();
  const auto input = concat(noise(0.3f, kSecond / 4), silence(kSecond));
  const size_t from = kSecond / 4 + kSecond / 10, to = kSecond / 4 + kSecond;
  std::map<float, double> energy;
  for (float mix : {0.0f, 0.5f}) {
    Rig rig;
    ASSERT_TRUE(rig.ready());
    rig.set(tail.others);
    rig.set({{tail.mix, mix}});
    energy[mix] = rms(rig.process(input).left, from, to);
  }
  EXPECT_LT(energy[0.0f], 1e-4) << "dry, the amp rings out within 100 ms";
  EXPECT_GT(energy[0.5f], 1e-3) << tail.mix << " leaves a tail";
}

INSTANTIATE_TEST_SUITE_P(TimeEffects, KelvoTails,
                         ::testing::Values(TailCase{"Spring Reverb Mix", {{"Millipede Delay Active", 0}}},
                                           TailCase{"Millipede Delay Blend", {{"Spring Reverb Active", 0}}}),
                         [](const auto& row) { return testNameOf(row.param.mix); });

struct SwitchCase {
  std::vector<std::string> on;
  bool changesSound;  // false: a child switch whose section is off does nothing
};

std::string labelOf(const SwitchCase& c) {
  std::string label;
  for (const std::string& name : c.on) label += (label.empty() ? "" : " + ") + name;
  return label;
}

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << labelOf(c); }

class KelvoSectionSwitches : public ::testing::TestWithParam<SwitchCase> {};

// Loud noise, then noise far below the gate's threshold: every section changes one or the other.
constexpr size_t kProbeHalf = kSecond / 2;
std::vector<float> switchProbe() { return concat(noise(0.3f, kProbeHalf, 3), noise(1e-4f, kProbeHalf, 4)); }

// How much the output differs from the input, relative to the input, in the louder and in the
// quieter half, whichever differs more (left channel; the fade-in and the gate's release left out).
double relativeChange(const Stereo& y, const std::vector<float>& x) {
  std::vector<float> difference(x.size());
  for (size_t i = 0; i < x.size(); ++i) difference[i] = y.left[i] - x[i];
  const size_t skip = kSecond / 10;
  return std::max(rms(difference, skip, kProbeHalf) / rms(x, skip, kProbeHalf),
                  rms(difference, kProbeHalf + skip, x.size()) / rms(x, kProbeHalf + skip, x.size()));
}

double largestDifference(const Stereo& y, const std::vector<float>& x, size_t from) {
  double worst = 0;
  for (size_t i = from; i < x.size(); ++i) {
    worst = std::max({worst, double(std::fabs(y.left[i] - x[i])), double(std::fabs(y.right[i] - x[i]))});
  }
  return worst;
}

TEST(KelvoSectionSwitchesOff, EverySectionOffPassesTheInputUnchanged) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  rig.setAllSwitches(0.0f);
  const auto x = switchProbe();
  // The default sections fade out over the first few milliseconds.
  EXPECT_LT(largestDifference(rig.process(x), x, kSecond / 50), 1e-6);
}

TEST_P(KelvoSectionSwitches, SwitchingOnChangesTheSoundAndOffRestoresIt) {
  const SwitchCase& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.ready());
  rig.setAllSwitches(0.0f);
  for (const std::string& name : c.on) set(rig.unit(), name, 1.0f);
  const auto x = switchProbe();
  const Stereo y = rig.process(x);
  if (c.changesSound) {
    EXPECT_GT(relativeChange(y, x), 0.05);
  } else {
    EXPECT_LT(largestDifference(y, x, kSecond / 50), 1e-6);
  }
  for (const std::string& name : c.on) set(rig.unit(), name, 0.0f);
  EXPECT_LT(largestDifference(rig.process(x), x, kSecond / 50), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, KelvoSectionSwitches,
    ::testing::Values(SwitchCase{{"Gate Active"}, true},
                      SwitchCase{{"Pre FX Section Active", "Justa Boost Active"}, true},
                      SwitchCase{{"Pre FX Section Active", "Halfman OD Active"}, true},
                      SwitchCase{{"Pre FX Section Active", "Tealbreaker Active"}, true},
                      SwitchCase{{"Pre FX Section Active", "Antelope Filter Active"}, true},
                      SwitchCase{{"EQ & Comp Section Active"}, true}, SwitchCase{{"Amp Section Active"}, true},
                      SwitchCase{{"Cab Section Active"}, true},
                      SwitchCase{{"Post FX Section Active", "Harmonic Tremolo Active"}, true},
                      SwitchCase{{"Post FX Section Active", "Doubler Active"}, true},
                      SwitchCase{{"Post FX Section Active", "Millipede Delay Active"}, true},
                      SwitchCase{{"Gravity Tank Section Active", "Spring Reverb Active"}, true},
                      SwitchCase{{"Justa Boost Active"}, false}, SwitchCase{{"Millipede Delay Active"}, false},
                      SwitchCase{{"Spring Reverb Active"}, false}, SwitchCase{{"Pre FX Section Active"}, false}),
    [](const auto& row) { return testNameOf(labelOf(row.param)); });

TEST(KelvoSound, ResetClearsEveryTail) {
  auto ringing = [](bool reset) {
    Rig rig;
    EXPECT_TRUE(rig.ready());
    rig.setAllSwitches(1.0f);
    rig.set({{"Spring Reverb Mix", 1}, {"Spring Reverb Decay", 6}, {"Millipede Delay Blend", 1},
             {"Millipede Delay Feedback", 95}, {"Millipede Delay Time", 300}});
    rig.process(noise(0.8f, kSecond / 2));
    if (reset) rig.unit().reset();
    const Stereo after = rig.process(silence(kSecond));
    return std::max(peak(after.left), peak(after.right));
  };
  EXPECT_GT(ringing(false), 1e-3) << "without a reset the tails ring on";
  EXPECT_EQ(ringing(true), 0.0) << "after a reset, silence in gives silence out";
}

double steepestStep(const std::vector<float>& y, size_t begin, size_t end) {
  double steepest = 0;
  for (size_t i = std::max<size_t>(begin, 1); i < end; ++i) {
    steepest = std::max(steepest, double(std::fabs(y[i] - y[i - 1])));
  }
  return steepest;
}

TEST(KelvoSound, ParameterChangesGlideInsteadOfStepping) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  rig.setAllSwitches(0.0f);
  rig.set({{"Output Gain", -24.0f}});
  const auto x = sine(1000.0, 0.5f, kSecond / 4);
  rig.process(x);
  rig.set({{"Output Gain", 12.0f}});
  const std::vector<float> y = rig.process(x).left;
  // A 36 dB jump in one sample would be a step of about 1; gliding, no step is steeper than
  // the sine itself at the final gain.
  const double steadySlope = 0.5 * 2 * M_PI * 1000.0 / 48000.0 * std::pow(10.0, 12.0 / 20.0);
  EXPECT_LT(steepestStep(y, 0, y.size()), 1.05 * steadySlope);
  EXPECT_GT(steepestStep(y, y.size() / 2, y.size()), 0.95 * steadySlope) << "the new gain is reached";
}

TEST(KelvoSound, ChangingTheAmpModelNeverClicks) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  rig.set(kAmpOnly);
  const auto x = sine(110.0, 0.3f, kSecond / 4);
  const size_t settled = kSecond / 10;  // the change is over within a few milliseconds
  double previousSteady = steepestStep(rig.process(x).left, settled, x.size());
  for (float model : {3.0f, 0.0f, 2.0f, 1.0f}) {
    rig.set({{"Amp Type", model}});
    const std::vector<float> y = rig.process(x).left;
    const double steady = steepestStep(y, settled, y.size());
    // A hard switch would jump by a good part of the output's size in one sample; the new
    // circuit settling in may sharpen the waveform a little, but never like that.
    EXPECT_LE(steepestStep(y, 0, settled), 2.0 * std::max(previousSteady, steady)) << "switching to model " << model;
    previousSteady = steady;
  }
}

// Every parameter at one end of its range, for every amp model, fed full-scale signals.
struct ExtremeCase {
  const char* label;
  bool maximum;
  float ampType;
};

void PrintTo(const ExtremeCase& c, std::ostream* out) { *out << c.label; }

class KelvoExtremes : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(KelvoExtremes, OutputStaysFiniteAndBounded) {
  const ExtremeCase& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.ready());
  for (Parameter* parameter : *rig.unit().parameterTree()) {
    if (parameter->displayName() == "Preset Previous" || parameter->displayName() == "Preset Next") continue;
    parameter->setValue(c.maximum ? parameter->maximum() : parameter->minimum());
  }
  rig.setAllSwitches(1.0f);
  // A gate closed to everything would hide what the rest of the chain does.
  rig.set({{"Amp Type", c.ampType}, {"Gate Threshold", -96.0f}});
  std::vector<float> square(kSecond);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 60) % 2 ? 1.0f : -1.0f;
  for (const auto& input : {noise(1.0f, kSecond), square, sine(82.0, 1.0f, kSecond), silence(kSecond)}) {
    const Stereo y = rig.process(input);
    ASSERT_TRUE(allFinite(y)) << c.label;
    // Full-scale input at +12 dB output with 95 % feedback peaks near 3.6; a runaway loop
    // would pass any fixed bound within the second.
    EXPECT_LT(std::max(peak(y.left), peak(y.right)), 8.0) << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, KelvoExtremes,
                         ::testing::Values(ExtremeCase{"all maximum, Velvet Clean", true, 0},
                                           ExtremeCase{"all maximum, Headroom Hero", true, 1},
                                           ExtremeCase{"all maximum, Crunch Carton", true, 2},
                                           ExtremeCase{"all maximum, Hornet Lead", true, 3},
                                           ExtremeCase{"all minimum, Velvet Clean", false, 0},
                                           ExtremeCase{"all minimum, Hornet Lead", false, 3}),
                         [](const auto& row) { return testNameOf(row.param.label); });

TEST(KelvoSound, NonNumbersInTheInputDoNotSilenceTheChain) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  auto x = sine(220.0, 0.3f, kSecond / 2);
  x[1000] = std::nanf("");
  x[2000] = INFINITY;
  x[3000] = -INFINITY;
  const Stereo y = rig.process(x);
  ASSERT_TRUE(allFinite(y));
  EXPECT_GT(rms(y.left, kSecond / 4), 1e-3) << "sound keeps flowing after the bad samples";
}

TEST(KelvoSound, UnitMemoryAndHostMemoryRenderTheSame) {
  Rig host, own;
  ASSERT_TRUE(host.ready() && own.ready());
  const Stereo x = Stereo::both(noise(0.4f, kSecond / 2));
  const Stereo a = host.process(x, false);
  const Stereo b = own.process(x, true);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_GT(rms(a.left), 1e-3);
}

TEST(KelvoSound, LiveBlockSizesSoundLikeOfflineOnes) {
  Rig offline(kStandardFile, 512), live(kStandardFile, 4096);
  ASSERT_TRUE(offline.ready() && live.ready());
  const Stereo x = Stereo::both(noise(0.4f, kSecond));
  const Stereo a = offline.process(x);
  const Stereo b = live.process(x);
  // Both cut the audio into the same control blocks, so they agree to rounding.
  double worst = 0;
  for (size_t i = 0; i < x.frames(); ++i) worst = std::max(worst, double(std::fabs(a.left[i] - b.left[i])));
  EXPECT_LT(worst, 1e-5);
}

}  // namespace
}  // namespace kelvo::testing
