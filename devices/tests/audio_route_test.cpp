// Route requests checked against device records: each refusal with its message in step order,
// and the channel maps of the routes that pass.
#include "ravo/devices/audio_devices.h"
#include "ravo/devices/audio_route.h"
#include "ravo/devices/audio_route_error.h"
#include "ravo/platform/simulated_hardware.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace ravo::devices {
namespace {

// Rows of device record and request go through makeAudioRoute, and what comes out is compared with
// the row. A refusal has to arrive as an AudioRouteError of kind invalid whose text equals the
// row's sentence exactly; an accepted request has to give an AudioRoute with the expected channels
// and maps. The rows start from small builders that agree on the uid "box", so a row need only
// state what it changes. The last two tests take their record from audioDevices on simulated
// hardware instead, which ties the hand-written records to scanned ones.
constexpr const char* kNoRoute = "Select an available device with input and output, or a configured Aggregate Device.";
constexpr const char* kChanged = "The selected device changed. Scan interfaces and select it again.";
constexpr const char* kInput = "Selected guitar input is unavailable. Scan interfaces again.";
constexpr const char* kCount = "Select one mono output or two stereo outputs.";
constexpr const char* kOutputs = "Selected monitor outputs are unavailable or duplicated.";
constexpr const char* kNoInput = "No guitar input. Combine with an input device in Audio MIDI Setup.";

// A routable record with the given channel counts.
Json record(Json inputs, Json outputs) {
  // A braced list whose entries are all pairs starting with text becomes a JSON object. The uid
  // equals the device_uid that request() writes, so the two match unless a row changes one of
  // them.
  return {{"uid", "box"}, {"routing_supported", true}, {"routing_reason", ""},
          {"inputs", std::move(inputs)}, {"outputs", std::move(outputs)}};
}
Json fourOutputs() { return record(2, 4); }

// Edits its own copy, so a lambda that erases or overwrites a member leaves a shared value such as
// `ok` intact for the rows after it.
template <typename Change>
Json changed(Json value, Change change) {
  change(value);
  return value;
}

// The braces at the call decide the JSON type of the outputs: {0} arrives as the array [0], while
// a bare 0 stays a number, as the OutputsNotAnArray row needs. Json parameters also let rows pass
// text, booleans, null or NaN.
Json request(Json input, Json outputs) {
  return {{"device_uid", "box"}, {"input_channel", std::move(input)}, {"output_channels", std::move(outputs)}};
}

struct RefusalCase {
  std::string name;
  Json device;
  Json request;
  std::string message;
};
// GoogleTest finds this through argument-dependent lookup and prints the row's name instead of the
// raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

std::vector<RefusalCase> refusalCases() {
  const Json ok = request(0, {0, 1});
  // With 4294967295 channels on each side, channel 2147483647 lies within the device's count. The
  // rows using this record therefore expect the refusal to come from the signed 32-bit limit and
  // not from a missing channel.
  const Json huge = record(4294967295u, 4294967295u);
  // Some rows are wrong in two ways to pin the order of the steps: InputCheckBeforeOutputs has
  // input -1 and no outputs, and must give kInput, not kCount. Keep such a row when steps are
  // moved or added.
  return {
      // Step 1: the device must carry a route.
      {"OutputOnlyRecordGivesItsReason",
       {{"uid", "spk"}, {"routing_supported", false}, {"routing_reason", kNoInput}, {"inputs", 0}, {"outputs", 2}},
       request(0, {0}), kNoInput},
      {"UnsupportedRecordWithoutReason", changed(fourOutputs(), [](Json& d) { d["routing_supported"] = false; d.erase("routing_reason"); }), ok, kNoRoute},
      {"UnsupportedRecordWithNonTextReason", changed(fourOutputs(), [](Json& d) { d["routing_supported"] = false; d["routing_reason"] = 3; }), ok, kNoRoute},
      {"SupportedGivenAsText", changed(fourOutputs(), [](Json& d) { d["routing_supported"] = "true"; }), ok, kNoRoute},
      {"SupportedButNoInputs", record(0, 4), ok, kNoRoute},
      {"SupportedButOutputsNotAnInteger", record(2, 1.5), ok, kNoRoute},
      {"SupportedButOutputsMissing", changed(fourOutputs(), [](Json& d) { d.erase("outputs"); }), ok, kNoRoute},
      {"DeviceCheckComesFirst", changed(fourOutputs(), [](Json& d) { d["routing_supported"] = false; }), Json::object(), kNoRoute},
      // Step 2: the same device as scanned.
      {"EmptyUid", fourOutputs(), changed(ok, [](Json& r) { r["device_uid"] = ""; }), kChanged},
      {"EmptyUidOnBothSides", changed(fourOutputs(), [](Json& d) { d["uid"] = ""; }), changed(ok, [](Json& r) { r["device_uid"] = ""; }), kChanged},
      {"OtherUid", fourOutputs(), changed(ok, [](Json& r) { r["device_uid"] = "other"; }), kChanged},
      {"UidNotText", fourOutputs(), changed(ok, [](Json& r) { r["device_uid"] = 5; }), kChanged},
      {"UidMissing", fourOutputs(), changed(ok, [](Json& r) { r.erase("device_uid"); }), kChanged},
      {"UidCheckBeforeChannels", fourOutputs(), {{"device_uid", "other"}}, kChanged},
      // Step 3: the guitar input.
      {"InputAsText", fourOutputs(), request("0", {0}), kInput},
      {"InputAsBoolean", fourOutputs(), request(true, {0}), kInput},
      {"InputFractional", fourOutputs(), request(0.5, {0}), kInput},
      {"InputNegative", fourOutputs(), request(-1, {0}), kInput},
      {"InputNull", fourOutputs(), request(nullptr, {0}), kInput},
      {"InputNotFinite", fourOutputs(), request(std::nan(""), {0}), kInput},
      {"InputMissing", fourOutputs(), changed(ok, [](Json& r) { r.erase("input_channel"); }), kInput},
      {"InputOneOnOneInputDevice", record(1, 2), request(1, {0}), kInput},
      {"InputAtSigned32BitLimit", huge, request(2147483647, {0}), kInput},
      {"InputCheckBeforeOutputs", fourOutputs(), request(-1, Json::array()), kInput},
      // Step 4: mono or stereo.
      {"NoOutputs", fourOutputs(), request(0, Json::array()), kCount},
      {"ThreeOutputs", fourOutputs(), request(0, {0, 1, 2}), kCount},
      {"OutputsNotAnArray", fourOutputs(), request(0, 0), kCount},
      {"OutputsMissing", fourOutputs(), changed(ok, [](Json& r) { r.erase("output_channels"); }), kCount},
      // Step 5: each output valid, distinct and present.
      {"RepeatedOutput", fourOutputs(), request(0, {1, 1}), kOutputs},
      {"OutputAsText", fourOutputs(), request(0, {0, "1"}), kOutputs},
      {"OutputAsBoolean", fourOutputs(), request(0, {true}), kOutputs},
      {"OutputFractional", fourOutputs(), request(0, {1.5}), kOutputs},
      {"OutputNegative", fourOutputs(), request(0, {-1}), kOutputs},
      {"OutputBeyondDevice", fourOutputs(), request(0, {4}), kOutputs},
      {"OutputAtSigned32BitLimit", huge, request(0, {2147483647}), kOutputs},
  };
}

class RouteRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RouteRefusal, FailsWithTheFirstFailingStepsMessage) {
  const RefusalCase& c = GetParam();
  try {
    makeAudioRoute(c.device, c.request);
    // Reached only when nothing was thrown. FAIL records the failure and returns from the test,
    // and dump() shows the row's JSON; the NaN input of InputNotFinite would appear there as null.
    FAIL() << "accepted " << c.request.dump() << " on " << c.device.dump();
  } catch (const AudioRouteError& error) {
    EXPECT_EQ(error.kind(), AudioRouteError::Kind::invalid);
    EXPECT_EQ(std::string(error.what()), c.message);
  }
}

// The row names become part of the test names, so they must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, RouteRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& row) { return row.param.name; });

struct RouteCase {
  std::string name;
  Json device;
  Json request;
  // Filled by position: input, outputs, inputMap, outputMap.
  AudioRoute expected;
};
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

// The expected input map names the chosen input twice, even for a mono output. The output map has
// one entry per device output: the position of that output in the request, or -1 when it is not
// used. For outputs {3, 2} on four channels, output 2 is at position 1 and output 3 at position 0,
// giving {-1, -1, 1, 0}.
std::vector<RouteCase> routeCases() {
  return {
      {"MonoOnOneInputDevice", record(1, 2), request(0, {0}), {0, {0}, {0, 0}, {0, -1}}},
      {"StereoInOrder", fourOutputs(), request(1, {2, 3}), {1, {2, 3}, {1, 1}, {-1, -1, 0, 1}}},
      {"StereoSwapped", fourOutputs(), request(0, {3, 2}), {0, {3, 2}, {0, 0}, {-1, -1, 1, 0}}},
      {"MonoOnSecondOutput", fourOutputs(), request(1, {1}), {1, {1}, {1, 1}, {-1, 0, -1, -1}}},
      {"WholeNumbersWrittenAsReals", record(2.0, 4.0), request(1.0, {3.0, -0.0}), {1, {3, 0}, {1, 1}, {1, -1, -1, 0}}},
      {"HighestChannelsOfABigDevice", record(64, 64), request(63, {63}),
       {63, {63}, {63, 63}, [] { std::vector<int32_t> m(64, -1); m[63] = 0; return m; }()}},
  };
}

class RouteBuilt : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteBuilt, GivesChannelsAndMaps) {
  const RouteCase& c = GetParam();
  const AudioRoute route = makeAudioRoute(c.device, c.request);
  // The fields are compared one by one with non-fatal checks, so a single run reports each field
  // that differs.
  EXPECT_EQ(route.input, c.expected.input);
  EXPECT_EQ(route.outputs, c.expected.outputs);
  EXPECT_EQ(route.inputMap, c.expected.inputMap);
  EXPECT_EQ(route.outputMap, c.expected.outputMap);
}

INSTANTIATE_TEST_SUITE_P(Requests, RouteBuilt, ::testing::ValuesIn(routeCases()),
                         [](const auto& row) { return row.param.name; });

TEST(RouteFromInventory, ScannedSpeakersAreRefusedWithTheirReason) {
  platform::SimulatedDevice speakers{.id = 5, .name = "Speakers", .uid = "spk", .outputBuffers = {2}};
  const Json records = audioDevices(platform::SimulatedHardware({{speakers}}));
  // Fatal on purpose: indexing a const JSON array past its end is undefined, so records[0] may be
  // read only once a record is known to exist.
  ASSERT_EQ(records.size(), 1u);
  Json ask = request(0, {0, 1});
  // The request names the scanned device, so a uid mismatch cannot be what refuses it.
  ask["device_uid"] = "spk";
  try {
    makeAudioRoute(records[0], ask);
    FAIL() << "speakers accepted a guitar route";
  } catch (const AudioRouteError& error) {
    EXPECT_EQ(std::string(error.what()), kNoInput);
  }
}

TEST(RouteFromInventory, ScannedInterfaceCarriesARoute) {
  // Two input buffers of one channel each make 1 + 1 = 2 inputs. Asking for input 1 below passes
  // only if the scan adds up the buffers; counting just the first would leave input 0 alone.
  platform::SimulatedDevice box{.id = 6, .name = "Box", .uid = "box", .inputBuffers = {1, 1}, .outputBuffers = {4}};
  const Json records = audioDevices(platform::SimulatedHardware({{box}}));
  ASSERT_EQ(records.size(), 1u);
  const AudioRoute route = makeAudioRoute(records[0], request(1, {3, 2}));
  EXPECT_EQ(route.inputMap, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(route.outputMap, (std::vector<int32_t>{-1, -1, 1, 0}));
}

}  // namespace
}  // namespace ravo::devices
