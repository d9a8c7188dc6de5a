// "parameter" and "apply": validation before any write, the amp guard, readback and rollback.
#include "tone_host_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ravo::testing {
namespace {

constexpr const char* kChooseParameter = "Choose an exposed writable parameter and an in-range value.";
constexpr const char* kBounded = "Provide a bounded parameter adjustment.";
constexpr const char* kInvalidControl = "Invalid control or normalized value.";
constexpr const char* kUnsupportedScene = "Unsupported scene parameter.";
constexpr const char* kSceneRange = "Scene parameter exceeds its supported range.";
constexpr const char* kAmpGuard = "This profile controls Headroom Hero. Load a supported scene first.";
constexpr const char* kNoState = "Plug-in does not expose a restorable state.";

// Rounds to 32 bits and widens again, as a value does on its way through the host: 0.8 comes back
// as about 0.800000012. Comparing a report with plain 0.8 would fail.
double asFloat(double value) { return static_cast<float>(value); }

// Null leaves the key out of the request, while an empty object is sent as such. Other JSON types
// pass through unchanged, so malformed scenes can be built here too.
Json scene(Json values, Json parameters) {
  Json request{{"action", "apply"}, {"id", 1}};
  if (!values.is_null()) request["values"] = std::move(values);
  if (!parameters.is_null()) request["parameters"] = std::move(parameters);
  return request;
}

class ParameterRequests : public ::testing::Test {
protected:
  // This report serves twice: as the source of addresses and as the baseline for showing that a
  // refused request changed nothing.
  void SetUp() override { initial = host.status(); }

  // Address and value are taken as Json, not as text and number, so that tests can send the wrong
  // types.
  Json adjust(const Json& address, const Json& value) {
    return {{"action", "parameter"}, {"address", address}, {"value", value}, {"id", 1}};
  }
  Json adjustNamed(const std::string& name, double value) { return adjust(addressOf(initial, name), value); }

  ToneHostSession host;
  Json initial;
};

TEST_F(ParameterRequests, WritesAnInRangeValueAndRepliesWithTheReport) {
  Json report = host.result(adjustNamed("Headroom Hero Treble", 0.8));
  EXPECT_EQ(report["controls"]["treble"], asFloat(0.8));
  EXPECT_EQ(valueOf(report, "Headroom Hero Treble"), asFloat(0.8));
  // A parameter outside the roles and scene names is reachable by address.
  EXPECT_EQ(valueOf(host.result(adjustNamed("Cab Low Cut", 120)), "Cab Low Cut"), 120);
}

TEST_F(ParameterRequests, RangeEndsAreIncluded) {
  for (const char* name : {"Gate Threshold", "Spring Reverb Decay", "Output Gain", "Harmonic Tremolo Rate"}) {
    // The record belongs to `initial`, which the writes do not touch, so the bounds stay the same
    // throughout the loop.
    const Json& record = control(initial, name);
    for (const char* end : {"minimum", "maximum"}) {
      const double value = record[end].get<double>();  // the 32-bit bound, widened exactly
      EXPECT_EQ(valueOf(host.result(adjustNamed(name, value)), name), value) << name << " " << end;
    }
    // One 64-bit step outside the bound is far smaller than a 32-bit step and would vanish if the
    // value were narrowed first. The refusal therefore shows that the range is checked on the full
    // 64-bit value.
    const double below = std::nextafter(record["minimum"].get<double>(), -1e9);
    const double above = std::nextafter(record["maximum"].get<double>(), 1e9);
    EXPECT_EQ(host.error(adjustNamed(name, below)), kChooseParameter) << name;
    EXPECT_EQ(host.error(adjustNamed(name, above)), kChooseParameter) << name;
  }
}

TEST_F(ParameterRequests, RefusesWhatItCannotWriteAndChangesNothing) {
  const Json& gain = control(initial, "Headroom Hero Gain");
  const std::string gainAddress = gain["address"];
  // One message covers the whole list: wrong or unknown addresses, parameters that cannot be
  // written, and values that are missing or not numbers. A client cannot tell from it which part
  // was at fault.
  const Json cases[] = {
      adjust(std::stoull(gainAddress), 0.5),            // the address as a number
      adjust("0" + gainAddress, 0.5),                   // not the exact text
      adjust(" " + gainAddress, 0.5),
      adjust("999999", 0.5),                            // no such parameter
      adjust(nullptr, 0.5),
      adjust(addressOf(initial, "Preset Next"), 1),     // preset steppers
      adjust(addressOf(initial, "Preset Previous"), 1),
      adjust(addressOf(initial, "Preset Number"), 3),   // read-only
      adjust(gainAddress, "0.5"),                       // values that are not usable numbers
      adjust(gainAddress, true),
      adjust(gainAddress, nullptr),
      adjust(gainAddress, Json::array({0.5})),
      Json{{"action", "parameter"}, {"address", gainAddress}},
  };
  for (const Json& request : cases) EXPECT_EQ(host.error(request), kChooseParameter) << request.dump();
  // Comparing the full value map also reveals a write that reached some other parameter.
  EXPECT_EQ(valuesByName(host.status()), valuesByName(initial));
}

TEST(ParameterRollback, UnconfirmedWriteRestoresThePreviousTone) {
  ProgramLayout layout(testComponent("gain-writes-ignored"));
  ToneHostSession host(layout.program());
  const Json initial = host.status();
  // Moves the tone away from its starting point first, so a rollback to the defaults instead of
  // the previous tone would be noticed.
  host.result(scene(Json{{"bass", 0.25}}, nullptr));
  const Json before = host.status();
  EXPECT_EQ(host.error({{"action", "parameter"}, {"address", addressOf(initial, "Headroom Hero Gain")}, {"value", 0.9}}),
            "Parameter readback did not match. Previous state restored.");
  EXPECT_EQ(valuesByName(host.status()), valuesByName(before));

  // In a scene, the other writes that did take effect are rolled back with it.
  EXPECT_EQ(host.error(scene(Json{{"gain", 0.9}, {"treble", 0.1}}, Json{{"Output Gain", -9}})),
            "Parameter change did not verify; previous state restored.");
  // Gain is the write that does not take effect in this build, yet treble and Output Gain have to
  // return to their earlier values as well.
  EXPECT_EQ(valuesByName(host.status()), valuesByName(before));
}

TEST(ParameterCapture, PlugInWithoutFullStateRefusesChangesItCouldNotRollBack) {
  ProgramLayout layout(testComponent("without-full-state"));
  ToneHostSession host(layout.program());
  const Json initial = host.status();
  const std::string address = addressOf(initial, "Headroom Hero Gain");
  // Validation comes first for "parameter"; the fallback capture comes first for "apply".
  EXPECT_EQ(host.error({{"action", "parameter"}, {"address", address}, {"value", 5}}), kChooseParameter);
  // The same request with an in-range value gets past validation and then fails on the capture.
  // The value 5 above never got that far.
  EXPECT_EQ(host.error({{"action", "parameter"}, {"address", address}, {"value", 0.2}}), kNoState);
  // A scene with nothing in it would normally be refused as unbounded. Getting the state error
  // instead shows that "apply" captures before it looks at the contents.
  EXPECT_EQ(host.error(scene(nullptr, nullptr)), kNoState);
  EXPECT_EQ(host.error(scene(Json{{"gain", 0.2}}, nullptr)), kNoState);
  EXPECT_EQ(valuesByName(host.status()), valuesByName(initial));
}

// Adds nothing to the fixture; it only gives the scene tests their own suite name.
class SceneApply : public ParameterRequests {};

// Roles and named parameters can travel in one scene. Delay at 1 and bass at 0 also show that the
// ends of the role range are accepted.
TEST_F(SceneApply, WritesRolesAsTheirOwnValuesAndNamedParameters) {
  Json report = host.result(scene(Json{{"gain", 0.3}, {"reverb", 0.6}, {"delay", 1}, {"bass", 0}},
                                  Json{{"Output Gain", -3}, {"Gate Active", 0}, {"Millipede Delay Time", 1500}}));
  EXPECT_EQ(report["controls"]["gain"], asFloat(0.3));
  EXPECT_EQ(report["controls"]["reverb"], asFloat(0.6));
  EXPECT_EQ(report["controls"]["delay"], 1);
  EXPECT_EQ(report["controls"]["bass"], 0);
  EXPECT_EQ(valueOf(report, "Output Gain"), -3);
  EXPECT_EQ(valueOf(report, "Gate Active"), 0);
  EXPECT_EQ(valueOf(report, "Millipede Delay Time"), 1500);
  // Treble was not in the scene, so it must keep its earlier value.
  EXPECT_EQ(report["controls"]["treble"], initial["controls"]["treble"]);
}

TEST_F(SceneApply, RefusesInvalidScenesBeforeAnyWrite) {
  // One scene of 26 names that are not parameters. The answer is about the number of entries, not
  // the names, so the size is judged first.
  Json named26 = Json::object();
  for (int i = 0; i < 26; ++i) named26["Name " + std::to_string(i)] = 0;
  // Each case pairs a scene with its first expected complaint. Six role entries, one of them
  // unknown, are refused for their number, while the unknown role alone is an invalid control. The
  // last case shows that the amp chosen within the scene counts for the guard, not only the
  // current one.
  const std::pair<Json, std::string> cases[] = {
      {scene(nullptr, nullptr), kBounded},
      {scene(Json::object(), Json::object()), kBounded},
      {scene(Json::array({0.5}), "gain"), kBounded},  // neither is an object: both count as empty
      {scene(Json{{"gain", 0.1}, {"bass", 0.1}, {"treble", 0.1}, {"reverb", 0.1}, {"delay", 0.1}, {"volume", 0.1}},
             nullptr),
       kBounded},
      {scene(nullptr, named26), kBounded},
      {scene(Json{{"gain", 1.5}}, nullptr), kInvalidControl},
      {scene(Json{{"gain", -0.01}}, nullptr), kInvalidControl},
      {scene(Json{{"gain", true}}, nullptr), kInvalidControl},
      {scene(Json{{"gain", "0.5"}}, nullptr), kInvalidControl},
      {scene(Json{{"volume", 0.5}}, nullptr), kInvalidControl},
      {scene(Json{{"Gain", 0.5}}, nullptr), kInvalidControl},
      {scene(nullptr, Json{{"Headroom Hero Gain", 0.5}}), kUnsupportedScene},  // roles only through roles
      {scene(nullptr, Json{{"Velvet Clean Volume", 0.5}}), kUnsupportedScene},
      {scene(nullptr, Json{{"amp type", 1}}), kUnsupportedScene},
      {scene(nullptr, Json{{"Output Gain", false}}), kUnsupportedScene},
      {scene(nullptr, Json{{"Millipede Delay Time", 5000}}), kSceneRange},
      {scene(nullptr, Json{{"Output Gain", -24.5}}), kSceneRange},
      // Role entries are examined first, and a later bad entry stops the earlier good ones.
      {scene(Json{{"gain", 2}}, Json{{"Nope", 1}}), kInvalidControl},
      {scene(Json{{"gain", 0.1}}, Json{{"Output Gain", 99}}), kSceneRange},
      {scene(Json{{"gain", 0.1}}, Json{{"Amp Type", 2}}), kAmpGuard},
  };
  for (const auto& [request, message] : cases) EXPECT_EQ(host.error(request), message) << request.dump();
  // Several refused scenes also held a valid gain of 0.1. Unchanged values here mean that none of
  // it was written before the bad entry was found.
  EXPECT_EQ(valuesByName(host.status()), valuesByName(initial));
}

// The steps build on one another, since each scene leaves the amp where the next one expects it.
TEST_F(SceneApply, RolesNeedTheHeadroomHeroAmp) {
  // Switching the amp alone needs no guard.
  EXPECT_EQ(host.result(scene(nullptr, Json{{"Amp Type", 2}}))["amp_type"], 2);
  // The amp is at 2 after the previous scene, so a role on its own is refused.
  EXPECT_EQ(host.error(scene(Json{{"gain", 0.4}}, nullptr)), kAmpGuard);
  // Selecting Headroom Hero in the same scene allows the roles whatever the current amp.
  Json report = host.result(scene(Json{{"bass", 0.3}}, Json{{"Amp Type", 1}}));
  EXPECT_EQ(report["amp_type"], 1);
  EXPECT_EQ(report["controls"]["bass"], asFloat(0.3));

  // The current amp counts as Headroom Hero within 0.001 of 1.
  host.result(scene(nullptr, Json{{"Amp Type", 1.0005}}));
  // Amp Type 1.0005 is 0.0005 away from 1, inside the tolerance, so the role is written. At 1.002
  // the distance is 0.002 and the same kind of scene is refused.
  EXPECT_EQ(host.result(scene(Json{{"gain", 0.45}}, nullptr))["controls"]["gain"], asFloat(0.45));
  host.result(scene(nullptr, Json{{"Amp Type", 1.002}}));
  EXPECT_EQ(host.error(scene(Json{{"gain", 0.55}}, nullptr)), kAmpGuard);
}

}  // namespace
}  // namespace ravo::testing
