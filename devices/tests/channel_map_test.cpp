// Channel maps on simulated output units: a driver that refuses a map, and one that accepts it
// but keeps something else, must both stop the start with their own message.
#include "ravo/devices/audio_route_error.h"
#include "ravo/devices/channel_map.h"
#include "ravo/platform/simulated_hardware.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ravo::devices {
namespace {

using platform::AudioScope;
using platform::SimulatedDriver;
using platform::SimulatedOutputUnit;

// A SimulatedDriver describes how the driver behaves, a SimulatedOutputUnit is built from it, and
// the tests then call setAudioChannelMap and verifyAudioChannelMap on that unit. Setting reports a
// status the driver returns, while verifying reads the map back and compares it, so a set that
// succeeds proves nothing until the verify has passed too. The helper raised() turns the outcome
// of either call into an optional text that can be compared directly.
constexpr const char* kNotRetained = "The audio driver did not retain the selected channel route. Playback was not started.";

// The message a call raises, or nothing when it returns normally.
template <typename Call>
std::optional<std::string> raised(Call call) {
  try {
    call();
    // An empty optional means a normal return, which stays distinct from an error whose text is
    // empty. Exceptions of other types are not caught and fail the test.
    return std::nullopt;
  } catch (const AudioRouteError& error) {
    return std::string(error.what());
  }
}

struct RefusedSet {
  std::string name;
  platform::OSStatus status;
  std::string message;
};
void PrintTo(const RefusedSet& c, std::ostream* out) { *out << c.name; }

class ChannelMapRefused : public ::testing::TestWithParam<RefusedSet> {};

TEST_P(ChannelMapRefused, NamesTheDriversStatus) {
  SimulatedOutputUnit unit(SimulatedDriver{.setStatus = GetParam().status});
  const std::vector<int32_t> map = {-1, -1, 1, 0};
  EXPECT_EQ(raised([&] { setAudioChannelMap(unit, AudioScope::input, 0, map); }), GetParam().message);
  // After a refusal the unit must hold no map at that scope and element.
  EXPECT_EQ(unit.mapSet(AudioScope::input, 0), std::nullopt);
}

// The status appears in the message as a signed decimal. INT32_MIN is the edge case: its magnitude
// does not fit in 32 signed bits, so formatting by negating the value would overflow.
INSTANTIATE_TEST_SUITE_P(
    Drivers, ChannelMapRefused,
    ::testing::Values(
        RefusedSet{"NegativeStatus", -10851,
                   "The audio driver rejected this channel route (-10851). Choose another route and prepare again."},
        RefusedSet{"PositiveStatus", 560227702,
                   "The audio driver rejected this channel route (560227702). Choose another route and prepare again."},
        RefusedSet{"LowestStatus", INT32_MIN,
                   "The audio driver rejected this channel route (-2147483648). Choose another route and prepare again."}),
    [](const auto& row) { return row.param.name; });

TEST(ChannelMapSet, PassesTheWholeMapAtTheGivenPlace) {
  SimulatedOutputUnit unit;
  const std::vector<int32_t> inputMap = {1, 1};
  const std::vector<int32_t> outputMap = {-1, 0, -1, -1};
  EXPECT_EQ(raised([&] { setAudioChannelMap(unit, AudioScope::output, 1, inputMap); }), std::nullopt);
  EXPECT_EQ(raised([&] { setAudioChannelMap(unit, AudioScope::input, 0, outputMap); }), std::nullopt);
  // Both places are read after both sets, so a second set that overwrote the first would show. The
  // maps differ in length, two entries against four, which also exposes a swap or a cut-off map.
  EXPECT_EQ(unit.mapSet(AudioScope::output, 1), inputMap);
  EXPECT_EQ(unit.mapSet(AudioScope::input, 0), outputMap);
  EXPECT_EQ(raised([&] { verifyAudioChannelMap(unit, AudioScope::output, 1, inputMap); }), std::nullopt);
  EXPECT_EQ(raised([&] { verifyAudioChannelMap(unit, AudioScope::input, 0, outputMap); }), std::nullopt);
}

struct ReadBack {
  std::string name;
  SimulatedDriver driver;
  std::vector<int32_t> map;
  bool retained;
};
void PrintTo(const ReadBack& c, std::ostream* out) { *out << c.name; }

class ChannelMapVerified : public ::testing::TestWithParam<ReadBack> {};

TEST_P(ChannelMapVerified, PassesOnlyForTheExactMap) {
  const ReadBack& c = GetParam();
  SimulatedOutputUnit unit(c.driver);
  // Not wrapped in raised(): each driver in the table accepts the set, and an exception here fails
  // the test before the read-back is judged.
  setAudioChannelMap(unit, AudioScope::input, 0, c.map);
  const auto message = raised([&] { verifyAudioChannelMap(unit, AudioScope::input, 0, c.map); });
  if (c.retained) {
    EXPECT_EQ(message, std::nullopt);
  } else {
    EXPECT_EQ(message, kNotRetained);
  }
}

// A driver that accepts every set, then reports `kept` (and, when given, `claimedBytes` filled).
SimulatedDriver keeping(std::vector<int32_t> kept, std::optional<uint32_t> claimedBytes = std::nullopt) {
  SimulatedDriver driver;
  driver.keptMap = std::move(kept);
  // Counted in bytes, not entries: a full map of four 32-bit entries is 16, one of two entries is
  // 8.
  driver.reportedByteSize = claimedBytes;
  return driver;
}

std::vector<ReadBack> readBackCases() {
  const SimulatedDriver faithful;
  SimulatedDriver misreporting;
  // Twelve bytes are three entries, while the row's map has four (16 bytes). The size alone must
  // be enough for a refusal, even though this driver is given no altered map.
  misreporting.reportedByteSize = 12;
  SimulatedDriver unreadable;
  unreadable.getStatus = -10879;
  // In the two partly filled rows, the driver writes three of four entries or one of two. A read
  // buffer prefilled with 0 would complete {-1, -1, 1} to the expected map, and one prefilled with
  // -1 would complete {0} to {0, -1}, so neither value can serve as the prefill.
  return {
      {"Kept", faithful, {-1, -1, 1, 0}, true},
      {"KeptMono", faithful, {-1, 0, -1, -1}, true},
      {"Altered", keeping({-1, -1, 0, 1}), {-1, -1, 1, 0}, false},
      {"Shorter", keeping({-1, -1, 1}), {-1, -1, 1, 0}, false},
      {"Empty", keeping({}), {0, 0}, false},
      // The driver claims a full read but fills less: the untouched entries must not pass for
      // a 0 or a -1 that the map happens to hold.
      {"PartlyFilledEndingInZero", keeping({-1, -1, 1}, 16), {-1, -1, 1, 0}, false},
      {"PartlyFilledEndingInSilence", keeping({0}, 8), {0, -1}, false},
      {"ByteSizeMisreported", misreporting, {-1, -1, 1, 0}, false},
      {"ReadFails", unreadable, {1, 1}, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChannelMapVerified, ::testing::ValuesIn(readBackCases()),
                         [](const auto& row) { return row.param.name; });

TEST(ChannelMapVerify, ReadsAtTheScopeAndElementItWasGiven) {
  SimulatedOutputUnit unit;
  const std::vector<int32_t> map = {1, 1};
  setAudioChannelMap(unit, AudioScope::output, 1, map);
  // The map was set at output scope, element 1. This call changes only the element and the next
  // only the scope, so a verify that ignored either argument would find the map and wrongly pass.
  EXPECT_EQ(raised([&] { verifyAudioChannelMap(unit, AudioScope::output, 0, map); }), kNotRetained);
  EXPECT_EQ(raised([&] { verifyAudioChannelMap(unit, AudioScope::input, 1, map); }), kNotRetained);
}

}  // namespace
}  // namespace ravo::devices
