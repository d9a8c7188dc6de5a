// The device inventory over scripted machines: fallback values, the skipped default aggregate,
// channel counting, the reason order and the two failures that list nothing.
#include "ravo/devices/audio_devices.h"
#include "ravo/devices/audio_route_error.h"
#include "ravo/platform/simulated_hardware.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace ravo::devices {
namespace {

using platform::SimulatedDevice;
using platform::SimulatedHardware;
using platform::SimulatedMachine;
using platform::SimulatedRead;

// The inventory keeps its reason texts in an unnamed namespace, so the cases spell them out again.
// A change of wording in the inventory has to be repeated here.
constexpr const char* kNoInput = "No guitar input. Combine with an input device in Audio MIDI Setup.";
constexpr const char* kNoOutput = "No monitor output. Combine with an output device in Audio MIDI Setup.";
constexpr const char* kUnavailable = "Device is unavailable.";
constexpr const char* kNoIdentity = "Device identity is unavailable.";

// A working two-in, two-out interface; cases change what they test.
SimulatedDevice interface(uint32_t id, std::string name) {
  // Each number in the braces is one buffer's channel count, so {2} is a single buffer with two
  // channels. The uid follows from the id: device 7 gets "uid-7". Fields not named here keep the
  // defaults of SimulatedDevice.
  return SimulatedDevice{.id = id, .name = std::move(name), .uid = "uid-" + std::to_string(id),
                         .inputBuffers = {2}, .outputBuffers = {2}};
}

// Takes any callable that accepts a SimulatedDevice by reference, so a case states only what
// differs from the working interface.
template <typename Change>
SimulatedDevice interface(uint32_t id, std::string name, Change change) {
  // Two arguments select the plain overload above, so this does not call itself.
  SimulatedDevice device = interface(id, std::move(name));
  // Runs after the defaults are set, so the case has the last word: clearing inputBuffers turns
  // two inputs into none.
  change(device);
  return device;
}

// One scripted machine and what its inventory must contain. The number of records must match
// exactly, while keys left out of an expected record are simply not compared.
struct InventoryCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and use only
  // letters, digits and underscores.
  std::string name;
  SimulatedMachine machine;
  // One object per listed device, in order; each key given must match in value and JSON type.
  Json expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages.
// Without it the parameter would show up as raw bytes.
void PrintTo(const InventoryCase& c, std::ostream* out) { *out << c.name; }

std::vector<InventoryCase> inventoryCases() {
  // The rate cases capture these by value. Their expected records hold the integer 0, because
  // sampleRate replaces every rate that is not finite.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // In each row the outer braces after the name build the machine and the inner ones its device
  // list. Expected records are parsed from text where literals suffice, and built with Json::array
  // where they use the reason constants; there a list of pairs that each start with a string
  // becomes an object.
  return {
      {"EmptyMachine", {}, Json::array()},
      {"ReadyInterfaceHasFullRecord",
       {{interface(7, "USB Guitar Box", [](auto& d) {
          // Channel names are keyed from 1, because channelNames asks for elements 1 up to the
          // channel count.
          d.inputNames = {{1, "Hi-Z"}, {2, "Line"}};
          d.outputNames = {{1, "Main L"}, {2, "Main R"}};
          // Expected as 44100.0 and not 44100: the comparison is on dumped text, and a real number
          // keeps its decimal point.
          d.nominalRate = 44100.0;
        })}},
       Json::parse(R"([{"id": 7, "uid": "uid-7", "name": "USB Guitar Box", "inputs": 2, "outputs": 2,
                        "input_names": ["Hi-Z", "Line"], "output_names": ["Main L", "Main R"],
                        "sample_rate": 44100.0, "alive": true, "routing_supported": true,
                        "routing_reason": ""}])")},
      {"DefaultAggregateSkippedOthersListed",
       {{interface(40, "CADefaultDeviceAggregate-3021-0"), interface(41, "Studio Aggregate"),
         interface(42, "cadefaultdeviceaggregate-lower"), interface(43, "My CADefaultDeviceAggregate-")}},
       Json::parse(R"([{"id": 41, "name": "Studio Aggregate"}, {"id": 42, "name": "cadefaultdeviceaggregate-lower"},
                       {"id": 43, "name": "My CADefaultDeviceAggregate-"}])")},
      {"UnreadableNamesFallBackToId",
       {{interface(73, "", [](auto& d) { d.failing = {SimulatedRead::name}; }),
         interface(74, "", [](auto& d) { d.name.reset(); }), interface(75, "")}},
       Json::parse(R"([{"id": 73, "name": "Audio device 73", "routing_reason": ""},
                       {"id": 74, "name": "Audio device 74"}, {"id": 75, "name": ""}])")},
      {"OutputOnlyDeviceListedWithReason",
       {{interface(9, "Speakers", [](auto& d) { d.inputBuffers = {}; })}},
       Json::array({{{"inputs", 0}, {"input_names", Json::array()}, {"outputs", 2},
                     {"output_names", {"Output 1", "Output 2"}}, {"routing_supported", false},
                     {"routing_reason", kNoInput}}})},
      {"InputOnlyDeviceListedWithReason",
       {{interface(10, "Microphone", [](auto& d) { d.outputBuffers = {}; })}},
       Json::array({{{"inputs", 2}, {"outputs", 0}, {"output_names", Json::array()}, {"routing_reason", kNoOutput}}})},
      {"ReasonsInTheirOrder",
       {{interface(20, "Dead no uid no inputs", [](auto& d) { d.alive = 0; d.uid.reset(); d.inputBuffers = {}; }),
         interface(21, "Alive unreadable", [](auto& d) { d.failing = {SimulatedRead::alive}; }),
         interface(22, "No uid no inputs", [](auto& d) { d.uid.reset(); d.inputBuffers = {}; }),
         interface(23, "Uid unreadable", [](auto& d) { d.failing = {SimulatedRead::uid}; }),
         interface(24, "Empty uid", [](auto& d) { d.uid = ""; }),
         interface(25, "Nothing at all", [](auto& d) { d.inputBuffers = {}; d.outputBuffers = {}; })}},
       Json::array({{{"alive", false}, {"uid", ""}, {"inputs", 0}, {"routing_reason", kUnavailable}},
                    {{"alive", false}, {"routing_reason", kUnavailable}},
                    {{"alive", true}, {"uid", ""}, {"routing_reason", kNoIdentity}},
                    {{"uid", ""}, {"routing_reason", kNoIdentity}},
                    {{"uid", ""}, {"routing_reason", kNoIdentity}},
                    {{"routing_reason", kNoInput}}})},
      {"UnnamedChannelsCountFromOne",
       {{interface(30, "Plain"), interface(31, "Half named", [](auto& d) { d.outputNames = {{1, "Main L"}}; }),
         interface(32, "Names unreadable", [](auto& d) {
           // The names are present on purpose: "Input 1" and "Input 2" can then only come from the
           // failed read, not from missing names.
           d.inputNames = {{1, "A"}, {2, "B"}};
           d.failing = {SimulatedRead::inputChannelNames};
         })}},
       Json::array({{{"input_names", {"Input 1", "Input 2"}}, {"output_names", {"Output 1", "Output 2"}}},
                    {{"output_names", {"Main L", "Output 2"}}},
                    {{"input_names", {"Input 1", "Input 2"}}}})},
      {"BuffersOfAConfigurationAreSummed",
       {{interface(50, "Multi", [](auto& d) { d.inputBuffers = {2, 1, 4}; d.outputBuffers = {2, 0, 2}; })}},
       Json::array({{{"inputs", 7},
                     {"input_names", {"Input 1", "Input 2", "Input 3", "Input 4", "Input 5", "Input 6", "Input 7"}},
                     {"outputs", 4}}})},
      {"UnreadableConfigurationsCountNoChannels",
       {{interface(60, "Short", [](auto& d) { d.inputConfigurationByteSize = 23; }),
         interface(61, "No buffers", [](auto& d) { d.outputBuffers = {}; d.outputConfigurationByteSize = 8; }),
         interface(62, "Size fails", [](auto& d) { d.failing = {SimulatedRead::inputConfigurationSize}; }),
         interface(63, "Read fails", [](auto& d) { d.failing = {SimulatedRead::outputConfiguration}; }),
         interface(64, "Exactly one buffer", [](auto& d) { d.inputConfigurationByteSize = 24; }),
         interface(65, "Claims more than it has", [](auto& d) { d.inputConfigurationByteSize = 200; })}},
       Json::array({{{"inputs", 0}, {"input_names", Json::array()}, {"routing_reason", kNoInput}},
                    {{"outputs", 0}, {"routing_reason", kNoOutput}},
                    {{"inputs", 0}, {"outputs", 2}},
                    {{"inputs", 2}, {"outputs", 0}},
                    {{"inputs", 2}},
                    {{"inputs", 2}}})},
      {"RatesThatCannotBeShownAreIntegerZero",
       {{interface(80, "NaN", [nan](auto& d) { d.nominalRate = nan; }),
         interface(81, "Infinite", [infinity](auto& d) { d.nominalRate = -infinity; }),
         interface(82, "Unreadable", [](auto& d) { d.failing = {SimulatedRead::rate}; }),
         interface(83, "Fine", [](auto& d) { d.nominalRate = 96000.0; })}},
       Json::array({{{"sample_rate", 0}, {"routing_reason", ""}},
                    {{"sample_rate", 0}},
                    {{"sample_rate", 0}},
                    {{"sample_rate", 96000.0}}})},
      {"DeviceWithEveryReadFailingIsStillListed",
       {{interface(90, "Gone", [](auto& d) {
          // Channel name reads need no entry here. With both size reads failing, streamChannels
          // returns 0 and no channel name is ever asked for. The alive flag keeps its starting 0,
          // so "Device is unavailable." wins over the equally true missing uid.
          d.failing = {SimulatedRead::name, SimulatedRead::uid, SimulatedRead::inputConfigurationSize,
                       SimulatedRead::outputConfigurationSize, SimulatedRead::alive, SimulatedRead::rate};
        }),
         interface(91, "Next")}},
       Json::parse(R"([{"id": 90, "uid": "", "name": "Audio device 90", "inputs": 0, "outputs": 0,
                        "input_names": [], "output_names": [], "sample_rate": 0, "alive": false,
                        "routing_supported": false, "routing_reason": "Device is unavailable."},
                       {"id": 91, "routing_supported": true}])")},
  };
}

class Inventory : public ::testing::TestWithParam<InventoryCase> {};

TEST_P(Inventory, ListsRecordsAsExpected) {
  const InventoryCase& c = GetParam();
  const Json records = audioDevices(SimulatedHardware(c.machine));
  ASSERT_TRUE(records.is_array());
  // Must stop the test on a mismatch, since the loop uses the same index for both arrays. It also
  // proves the skipping: four devices go in for the default aggregate case and three records must
  // come out.
  ASSERT_EQ(records.size(), c.expected.size()) << records.dump();
  for (size_t i = 0; i < records.size(); ++i) {
    // Dumped text tells the integer 0 from the real 0.0, which JSON equality does not.
    for (const auto& [key, value] : c.expected[i].items()) {
      // A key missing from the record reads as null and fails the comparison instead of throwing.
      EXPECT_EQ(records[i].value(key, Json()).dump(), value.dump()) << "record " << i << ", key " << key;
    }
  }
}

// Checks rules that hold for every record whatever the case expects, so it also covers keys the
// expected records leave out. A machine without devices passes with no iterations.
TEST_P(Inventory, EveryRecordHasElevenKeysAndAConsistentReason) {
  // Alphabetical because the comparison below goes by position and items() walks the keys in
  // sorted order, not in the order deviceRecord sets them.
  const std::vector<std::string> keys = {"alive", "id", "input_names", "inputs", "name", "output_names",
                                         "outputs", "routing_reason", "routing_supported", "sample_rate", "uid"};
  // The simulated hardware is a temporary that may be gone before the loop body runs; the records
  // own their values and do not need it.
  for (const Json& record : audioDevices(SimulatedHardware(GetParam().machine))) {
    std::vector<std::string> present;
    for (const auto& [key, value] : record.items()) present.push_back(key);
    EXPECT_EQ(present, keys);
    EXPECT_TRUE(record["id"].is_number_unsigned());
    EXPECT_EQ(record["input_names"].size(), record["inputs"].get<size_t>());
    EXPECT_EQ(record["output_names"].size(), record["outputs"].get<size_t>());
    // makeAudioRoute relies on this pairing: it refuses on the flag and shows the reason as its
    // message.
    EXPECT_EQ(record["routing_supported"].get<bool>(), record["routing_reason"].get<std::string>().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, Inventory, ::testing::ValuesIn(inventoryCases()),
                         [](const auto& row) { return row.param.name; });

// A machine whose device list cannot be read, with the exact sentence the guitarist must get.
struct EnumerationFailure {
  std::string name;
  SimulatedMachine machine;
  std::string message;
};
void PrintTo(const EnumerationFailure& c, std::ostream* out) { *out << c.name; }

// A fixture of its own, because a parameterized fixture has a single parameter type.
class InventoryFailure : public ::testing::TestWithParam<EnumerationFailure> {};

TEST_P(InventoryFailure, ListsNothingAndSaysWhy) {
  const EnumerationFailure& c = GetParam();
  // Caught by hand rather than with EXPECT_THROW, so that the kind and both forms of the message
  // can be checked.
  try {
    const Json records = audioDevices(SimulatedHardware(c.machine));
    FAIL() << "listed " << records.dump();
  } catch (const AudioRouteError& error) {
    EXPECT_EQ(error.kind(), AudioRouteError::Kind::invalid);
    EXPECT_EQ(error.message(), c.message);
    // The engines pass the description on unchanged, so what() must add nothing to the message.
    EXPECT_EQ(std::string(error.what()), c.message);
  }
}

// The two numbers after the device list are the statuses of the size read and of the list read;
// any value but kNoErr is a failure. The listed device matters: with none, audioDevices returns
// before the list read. "BothUnreadable" shows that the size read is checked first.
INSTANTIATE_TEST_SUITE_P(
    Machines, InventoryFailure,
    ::testing::Values(
        EnumerationFailure{"SizeUnreadable", {{interface(1, "A")}, -1, platform::kNoErr}, "Cannot enumerate Mac audio devices."},
        EnumerationFailure{"ListUnreadable", {{interface(1, "A")}, platform::kNoErr, -1}, "Cannot read Mac audio devices."},
        EnumerationFailure{"BothUnreadable", {{interface(1, "A")}, -1, -1}, "Cannot enumerate Mac audio devices."}),
    [](const auto& row) { return row.param.name; });

// Shares its suite name with the fixture without a clash, because the parameterized tests run
// under "Machines/Inventory".
TEST(Inventory, EmptyListIsNotReadAtAll) {
  // With no devices the list read is never needed, so its failure cannot surface.
  EXPECT_EQ(audioDevices(SimulatedHardware({{}, platform::kNoErr, -1})), Json::array());
}

TEST(Inventory, DevicesActionAnswersWithTheInventory) {
  // The second device is a default aggregate, so an answer that bypassed the filter would hold two
  // records instead of one.
  const SimulatedHardware hardware({{interface(3, "A"), interface(4, "CADefaultDeviceAggregate-1")}});
  const Json listed = devices(hardware);
  ASSERT_EQ(listed.size(), 1u);
  // Each call scans afresh, so this compares two separate scans of the same unchanged machine.
  EXPECT_EQ(listed, audioDevices(hardware));
}

}  // namespace
}  // namespace ravo::devices
