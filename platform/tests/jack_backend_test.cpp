// The JACK backend against a private jackd on the dummy driver: the inventory it lists, routes
// applied as connections and read back from the server, and live streams with their
// configuration-change notifications.
#include "jack_devices.h"
#include "jack_test_interface.h"
#include "jack_test_server.h"
#include "ravo/devices/audio_devices.h"
#include "ravo/devices/channel_map.h"
#include "ravo/platform/jack_backend.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ravo::platform {
namespace {

using testing::PrivateJackServer;
using testing::TestInterface;

// What jackd2's dummy driver calls its card: the alias of every "system" port without its port part.
constexpr const char* kDummyUid = "dummy_pcm:dummy";
constexpr const char* kSystemClient = "system";
constexpr double kServerRate = 48000.0;
constexpr uint32_t kServerPeriod = 256;
constexpr uint32_t kChangedPeriod = 512;

// Long enough for a loaded machine to deliver what the server promises; waits end on success.
constexpr std::chrono::seconds kDeadline{5};
// How long a notification that must not come is given to come anyway: well past the notifier's
// burst settling and many periods of the server.
constexpr std::chrono::milliseconds kQuietPeriod{700};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::string enginePort(const char* port) { return std::string(kJackEngineClientName) + ":" + port; }

// What another program does to the graph, as the tests play that program.
void connect(jack_client_t* other, const std::string& source, const std::string& destination) {
  ASSERT_EQ(jack_connect(other, source.c_str(), destination.c_str()), 0) << source << " -> " << destination;
}
void disconnect(jack_client_t* other, const std::string& source, const std::string& destination) {
  ASSERT_EQ(jack_disconnect(other, source.c_str(), destination.c_str()), 0) << source << " -> " << destination;
}

// The record of the device named `name` in a fresh inventory scan.
std::optional<Json> deviceNamed(const AudioHardware& hardware, const std::string& name) {
  for (const Json& record : devices::audioDevices(hardware)) {
    if (record.at("name") == name) return record;
  }
  return std::nullopt;
}

AudioObjectId idOf(const Json& record) { return record.at("id").get<AudioObjectId>(); }

// Copies each engine input to the engine output of the same index and counts its calls.
class CopyRenderer final : public LiveRenderer {
public:
  void renderLive(const float* const* input, uint32_t inputFrames, float* const* output,
                  uint32_t outputFrames, uint64_t) noexcept override {
    for (uint32_t channel = 0; channel < kJackEngineChannels; ++channel) {
      std::copy(input[channel], input[channel] + std::min(inputFrames, outputFrames), output[channel]);
    }
    calls.fetch_add(1);
  }
  std::atomic<uint64_t> calls{0};
};

class JackServerTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(server.start()) << "jackd did not come up"; }
  void TearDown() override { server.stop(); }

  PrivateJackServer server;
};

// ----- Naming rules -----

struct UidCase {
  const char* client;
  std::optional<std::string_view> alias;
  const char* uid;
};

TEST(JackNamingTest, UidIsTheAliasDeviceOrElseTheClient) {
  const std::vector<UidCase> cases = {
      {"system", "dummy_pcm:dummy:out1", "dummy_pcm:dummy"},
      {"system", "alsa_pcm:hw:1:in2", "alsa_pcm:hw:1"},
      {"Scarlett 2i2", std::nullopt, "Scarlett 2i2"},
      {"odd", "nocolon", "odd"},
      {"odd", ":leading", "odd"},
  };
  for (const UidCase& c : cases) {
    EXPECT_EQ(jack::deviceUid(c.client, c.alias), c.uid) << c.client << " / " << c.alias.value_or("(none)");
  }
}

struct ChannelNameCase {
  const char* shortName;
  std::optional<std::string_view> alias;
  const char* name;
};

TEST(JackNamingTest, ChannelNameIsTheShortNameUnlessItIsOnlyANumber) {
  const std::vector<ChannelNameCase> cases = {
      {"capture_1", "alsa_pcm:hw:1:out1", "capture_1"},
      {"Guitar", std::nullopt, "Guitar"},
      {"3", "alsa_pcm:hw:1:Line 3", "Line 3"},
      {"3", std::nullopt, "3"},
      {"3", "alsa_pcm:hw:1:", "3"},
      {"12", "Mic", "Mic"},
      {"3a", "alsa_pcm:hw:1:Line 3", "3a"},
  };
  for (const ChannelNameCase& c : cases) {
    EXPECT_EQ(jack::channelName(c.shortName, c.alias), c.name) << c.shortName;
  }
}

struct Utf8UidCase {
  std::string text;
  std::string uid;
};

TEST(JackNamingTest, UidsAreUtf8WhateverBytesTheNameHolds) {
  const std::vector<Utf8UidCase> cases = {
      {"Scarlett 2i2", "Scarlett 2i2"},
      {"Caf\xC3\xA9 100%", "Caf\xC3\xA9 100%"},       // UTF-8 already, '%' and all: unchanged
      {"Odd \xFF Box", "Odd %FF Box"},                  // a byte no sequence starts with
      {"50% \xC3", "50%25 %C3"},                        // a cut sequence; '%' escaped beside it
      {"\xC0\xAF", "%C0%AF"},                           // an overlong '/'
      {"\xED\xA0\x80", "%ED%A0%80"},                    // a surrogate
      {"\xF4\x90\x80\x80", "%F4%90%80%80"},             // past U+10FFFF
      {"\xF0\x9F\x8E\xB8 \xFE", "\xF0\x9F\x8E\xB8 %FE"},  // a good sequence kept beside a bad byte
  };
  for (const Utf8UidCase& c : cases) {
    EXPECT_EQ(jack::utf8Uid(c.text), c.uid) << c.uid;
    EXPECT_TRUE(jack::isUtf8(jack::utf8Uid(c.text))) << c.uid;
    EXPECT_EQ(jack::isUtf8(c.text), c.text == c.uid) << c.uid;
  }
}

// ----- Inventory -----

using JackInventoryTest = JackServerTest;

TEST_F(JackInventoryTest, DummyDriverIsTheSystemDevice) {
  auto backend = makeJackBackend();
  const std::optional<Json> system = deviceNamed(backend->hardware(), kSystemClient);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->at("uid"), kDummyUid);
  EXPECT_EQ(system->at("inputs"), 2);
  EXPECT_EQ(system->at("outputs"), 2);
  EXPECT_EQ(system->at("input_names"), Json({"capture_1", "capture_2"}));
  EXPECT_EQ(system->at("output_names"), Json({"playback_1", "playback_2"}));
  EXPECT_EQ(system->at("sample_rate"), kServerRate);
  EXPECT_EQ(system->at("alive"), true);
  EXPECT_EQ(system->at("routing_supported"), true);
  EXPECT_GE(idOf(*system), kFirstJackDeviceId);
}

TEST_F(JackInventoryTest, InterfaceIsADeviceNamedByItsPorts) {
  auto backend = makeJackBackend();
  TestInterface meter("Level Meter", TestInterface::Ports::plain);
  TestInterface interface;
  ASSERT_TRUE(interface.ready() && meter.ready());
  const Json records = devices::audioDevices(backend->hardware());
  ASSERT_EQ(records.size(), 2u) << records.dump();  // the meter owns no physical ports
  const Json& record = records.at(1);
  EXPECT_EQ(record.at("name"), testing::kInterfaceName);
  EXPECT_EQ(record.at("uid"), testing::kInterfaceName);
  EXPECT_EQ(record.at("input_names"), Json({"capture_FL", "capture_FR", "Guitar", "Mic"}));
  EXPECT_EQ(record.at("output_names"), Json({"playback_FL", "playback_FR", "Phones_L", "Phones_R"}));
  EXPECT_EQ(record.at("alive"), true);
  EXPECT_NE(idOf(record), idOf(records.at(0)));
}

TEST_F(JackInventoryTest, IdsStayTheSameAcrossScansAndAfterADeviceReturns) {
  auto backend = makeJackBackend();
  const AudioHardware& hardware = backend->hardware();
  auto interface = std::make_unique<TestInterface>();
  ASSERT_TRUE(interface->ready());
  const AudioObjectId system = idOf(*deviceNamed(hardware, kSystemClient));
  const AudioObjectId first = idOf(*deviceNamed(hardware, testing::kInterfaceName));
  EXPECT_EQ(idOf(*deviceNamed(hardware, testing::kInterfaceName)), first);

  interface.reset();
  EXPECT_FALSE(deviceNamed(hardware, testing::kInterfaceName));
  // A device that another program brings back under the same uid is the same device.
  interface = std::make_unique<TestInterface>();
  ASSERT_TRUE(interface->ready());
  EXPECT_EQ(idOf(*deviceNamed(hardware, testing::kInterfaceName)), first);
  EXPECT_EQ(idOf(*deviceNamed(hardware, kSystemClient)), system);
  // Live devices of the same backend use the same ids.
  auto live = backend->makeLiveDevice();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->inputUnit().setCurrentDevice(first), kNoErr);
}

// Clients whose port aliases name one driver device, as a bridge to jackd2's own card or two
// clients of one other card do: each is a device of its own, with its own uid and id, and each
// can be chosen.
TEST_F(JackInventoryTest, ClientsNamingOneDriverDeviceAreDevicesOfTheirOwn) {
  struct Claimant {
    const char* name;
    const char* aliasDevice;
    const char* uid;
  };
  const std::vector<Claimant> claimants = {
      {"Card Bridge", kDummyUid, "Card Bridge"},  // "system" came first and keeps the card's name
      {"USB Box A", "alsa_pcm:hw:2", "alsa_pcm:hw:2"},
      {"USB Box B", "alsa_pcm:hw:2", "USB Box B"},
  };
  auto backend = makeJackBackend();
  const AudioHardware& hardware = backend->hardware();
  std::vector<std::unique_ptr<TestInterface>> clients;
  for (const Claimant& c : claimants) {
    clients.push_back(std::make_unique<TestInterface>(c.name));
    ASSERT_TRUE(clients.back()->ready() && clients.back()->aliasPorts(c.aliasDevice)) << c.name;
  }
  const Json records = devices::audioDevices(hardware);
  ASSERT_EQ(records.size(), claimants.size() + 1) << records.dump();
  std::set<AudioObjectId> ids;
  std::set<std::string> uids;
  for (const Json& record : records) {
    ids.insert(idOf(record));
    uids.insert(record.at("uid").get<std::string>());
  }
  EXPECT_EQ(ids.size(), records.size()) << records.dump();
  EXPECT_EQ(uids.size(), records.size()) << records.dump();
  EXPECT_EQ(deviceNamed(hardware, kSystemClient)->at("uid"), kDummyUid);

  auto live = backend->makeLiveDevice();
  ASSERT_TRUE(live);
  const std::array<int32_t, 2> firstCapture{0, -1};
  const std::string guitarIn = enginePort(kJackEngineInputPorts[0]);
  for (const Claimant& c : claimants) {
    SCOPED_TRACE(c.name);
    const std::optional<Json> record = deviceNamed(hardware, c.name);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("uid"), c.uid);
    // The same id in a later scan, and a route on it reaches that client's own ports.
    EXPECT_TRUE(ids.contains(idOf(*record)));
    ASSERT_EQ(live->inputUnit().setCurrentDevice(idOf(*record)), kNoErr);
    ASSERT_EQ(live->inputUnit().setChannelMap(AudioScope::output, kInputElement, firstCapture), kNoErr);
    const jack_port_t* port = jack_port_by_name(clients.front()->client(), guitarIn.c_str());
    ASSERT_NE(port, nullptr);
    const char** sources = jack_port_get_all_connections(clients.front()->client(), port);
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(std::string(sources[0]), std::string(c.name) + ":" + testing::kInterfaceCaptures[0]);
    EXPECT_EQ(sources[1], nullptr);
    jack_free(static_cast<void*>(sources));
  }
}

// A client whose name, and a channel whose name, JACK holds as bytes that are not UTF-8: the
// inventory still lists every device and can be written as JSON; the odd device is named as an
// unnamed one is, keeps a UTF-8 uid of its own and can be chosen.
TEST_F(JackInventoryTest, NamesThatAreNotUtf8ReadAsNoName) {
  auto backend = makeJackBackend();
  const AudioHardware& hardware = backend->hardware();
  TestInterface odd("Odd \xFF Box");
  ASSERT_TRUE(odd.ready());
  ASSERT_NE(jack_port_register(odd.client(), "Line \xFE", JACK_DEFAULT_AUDIO_TYPE,
                               JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0),
            nullptr);
  TestInterface ordinary;
  ASSERT_TRUE(ordinary.ready());

  const Json records = devices::audioDevices(hardware);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NO_THROW((void)records.dump());
  const Json& record = records.at(1);
  const AudioObjectId id = idOf(record);
  EXPECT_EQ(record.at("name"), "Audio device " + std::to_string(id));
  EXPECT_EQ(record.at("uid"), "Odd %FF Box");
  EXPECT_EQ(record.at("input_names"), Json({"capture_FL", "capture_FR", "Guitar", "Mic", "Input 5"}));
  EXPECT_EQ(record.at("routing_supported"), true);
  EXPECT_EQ(records.at(2).at("name"), testing::kInterfaceName);
  EXPECT_EQ(idOf(devices::audioDevices(hardware).at(1)), id);

  auto live = backend->makeLiveDevice();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->inputUnit().setCurrentDevice(id), kNoErr);
  AudioFormat format;
  EXPECT_EQ(live->inputUnit().streamFormat(AudioScope::input, kInputElement, format), kNoErr);
  EXPECT_EQ(format.channels, 5u);
}

TEST_F(JackInventoryTest, DeviceGoneSinceTheScanIsNotAlive) {
  auto backend = makeJackBackend();
  const AudioHardware& hardware = backend->hardware();
  auto interface = std::make_unique<TestInterface>();
  ASSERT_TRUE(interface->ready());
  const AudioObjectId id = idOf(*deviceNamed(hardware, testing::kInterfaceName));
  interface.reset();
  uint32_t alive = 1;
  EXPECT_EQ(hardware.aliveFlag(id, alive), kNoErr);
  EXPECT_EQ(alive, 0u);
}

TEST(JackAbsentServerTest, NothingAnswersWithoutAServer) {
  PrivateJackServer::chooseAbsentServer();
  auto backend = makeJackBackend();
  uint32_t byteSize = 0;
  EXPECT_NE(backend->hardware().deviceListByteSize(byteSize), kNoErr);
  EXPECT_EQ(backend->makeLiveDevice(), nullptr);
}

// ----- Routing -----

// A live device whose two units stand on the test interface, with the maps the tests start from:
// the interface's second capture channel on both guitar inputs, the monitor pair on its phones.
class JackRoutingTest : public JackServerTest {
protected:
  void SetUp() override {
    JackServerTest::SetUp();
    interface.emplace();
    ASSERT_TRUE(interface->ready());
    backend = makeJackBackend();
    interfaceId = idOf(*deviceNamed(backend->hardware(), testing::kInterfaceName));
    live = backend->makeLiveDevice();
    ASSERT_TRUE(live);
    ASSERT_EQ(live->inputUnit().setCurrentDevice(interfaceId), kNoErr);
    ASSERT_EQ(live->outputUnit().setCurrentDevice(interfaceId), kNoErr);
  }

  // Every client goes before its server does.
  void TearDown() override {
    live.reset();
    backend.reset();
    interface.reset();
    JackServerTest::TearDown();
  }

  void applyStartingMaps() {
    ASSERT_EQ(live->inputUnit().setChannelMap(AudioScope::output, kInputElement, kInputMap), kNoErr);
    ASSERT_EQ(live->outputUnit().setChannelMap(AudioScope::input, kOutputElement, kOutputMap), kNoErr);
  }

  std::vector<int32_t> inputMap() const { return readMap(live->inputUnit(), AudioScope::output, kInputElement, 2); }
  std::vector<int32_t> outputMap() const { return readMap(live->outputUnit(), AudioScope::input, kOutputElement, 4); }

  static std::vector<int32_t> readMap(DeviceUnit& unit, AudioScope scope, uint32_t element, size_t entries) {
    std::vector<int32_t> map(entries, -2);
    uint32_t byteSize = static_cast<uint32_t>(entries * sizeof(int32_t));
    EXPECT_EQ(unit.channelMap(scope, element, map, byteSize), kNoErr);
    EXPECT_EQ(byteSize, entries * sizeof(int32_t));
    return map;
  }

  static constexpr std::array<int32_t, 2> kInputMap{1, 1};
  static constexpr std::array<int32_t, 4> kOutputMap{-1, -1, 0, 1};

  std::optional<TestInterface> interface;
  std::unique_ptr<AudioBackend> backend;
  AudioObjectId interfaceId = 0;
  std::unique_ptr<LiveDevice> live;
};

TEST_F(JackRoutingTest, MapsReadBackAsSet) {
  applyStartingMaps();
  EXPECT_EQ(inputMap(), std::vector<int32_t>(kInputMap.begin(), kInputMap.end()));
  EXPECT_EQ(outputMap(), std::vector<int32_t>(kOutputMap.begin(), kOutputMap.end()));

  // A second map replaces the first rather than adding to it.
  const std::vector<int32_t> input{3, -1};
  const std::vector<int32_t> output{0, -1, -1, -1};
  ASSERT_EQ(live->inputUnit().setChannelMap(AudioScope::output, kInputElement, input), kNoErr);
  ASSERT_EQ(live->outputUnit().setChannelMap(AudioScope::input, kOutputElement, output), kNoErr);
  EXPECT_EQ(inputMap(), input);
  EXPECT_EQ(outputMap(), output);
}

TEST_F(JackRoutingTest, StreamFormatsOfBothSides) {
  struct FormatCase {
    DeviceUnit* unit;
    AudioScope scope;
    uint32_t element;
    AudioFormat format;
  };
  const std::vector<FormatCase> cases = {
      {&live->inputUnit(), AudioScope::input, kInputElement, {kServerRate, 4}},
      {&live->inputUnit(), AudioScope::output, kInputElement, {kServerRate, 2}},
      {&live->outputUnit(), AudioScope::output, kOutputElement, {kServerRate, 4}},
      {&live->outputUnit(), AudioScope::input, kOutputElement, {kServerRate, 2}},
  };
  for (const FormatCase& c : cases) {
    AudioFormat format{0.0, 0};
    EXPECT_EQ(c.unit->streamFormat(c.scope, c.element, format), kNoErr);
    EXPECT_EQ(format, c.format) << "scope " << static_cast<int>(c.scope) << " element " << c.element;
  }
  AudioFormat untouched{1.0, 7};
  EXPECT_NE(live->inputUnit().streamFormat(AudioScope::input, kOutputElement, untouched), kNoErr);
  EXPECT_EQ(untouched, (AudioFormat{1.0, 7}));
}

// What another program does to the connections, and the maps read back afterwards.
struct ForeignChangeCase {
  std::string name;
  std::function<void(jack_client_t* other, const TestInterface& interface)> change;
  std::vector<int32_t> inputMap;
  std::vector<int32_t> outputMap;
};
void PrintTo(const ForeignChangeCase& c, std::ostream* out) { *out << c.name; }

class JackForeignChangeTest : public JackRoutingTest, public ::testing::WithParamInterface<ForeignChangeCase> {};

TEST_P(JackForeignChangeTest, ShowsInTheReadBack) {
  applyStartingMaps();
  GetParam().change(interface->client(), *interface);
  EXPECT_EQ(inputMap(), GetParam().inputMap);
  EXPECT_EQ(outputMap(), GetParam().outputMap);
}

constexpr int32_t kOdd = kJackUnexpectedConnection;

INSTANTIATE_TEST_SUITE_P(
    Connections, JackForeignChangeTest,
    ::testing::Values(ForeignChangeCase{"InputDisconnected",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          disconnect(other, i.capture(1), enginePort(kJackEngineInputPorts[0]));
                                        },
                                        {-1, 1},
                                        {-1, -1, 0, 1}},
                      ForeignChangeCase{"SecondSourceOnAnInput",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          connect(other, i.capture(3), enginePort(kJackEngineInputPorts[1]));
                                        },
                                        {1, kOdd},
                                        {-1, -1, 0, 1}},
                      ForeignChangeCase{"SystemPortFeedsAnInput",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          disconnect(other, i.capture(1), enginePort(kJackEngineInputPorts[0]));
                                          connect(other, "system:capture_1", enginePort(kJackEngineInputPorts[0]));
                                        },
                                        {kOdd, 1},
                                        {-1, -1, 0, 1}},
                      ForeignChangeCase{"OutputDisconnected",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          disconnect(other, enginePort(kJackEngineOutputPorts[1]), i.playback(3));
                                        },
                                        {1, 1},
                                        {-1, -1, 0, -1}},
                      ForeignChangeCase{"OutputAddedElsewhere",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          connect(other, enginePort(kJackEngineOutputPorts[0]), i.playback(0));
                                        },
                                        {1, 1},
                                        {0, -1, 0, 1}},
                      ForeignChangeCase{"BothOutputsOnOneChannel",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          connect(other, enginePort(kJackEngineOutputPorts[1]), i.playback(2));
                                        },
                                        {1, 1},
                                        {-1, -1, kOdd, 1}},
                      // Another program playing beside ours leaves our route as it was.
                      ForeignChangeCase{"ForeignSourceBesideOurs",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          connect(other, "system:capture_1", i.playback(3));
                                        },
                                        {1, 1},
                                        {-1, -1, 0, 1}},
                      ForeignChangeCase{"ForeignSourceAlone",
                                        [](jack_client_t* other, const TestInterface& i) {
                                          connect(other, "system:capture_1", i.playback(0));
                                        },
                                        {1, 1},
                                        {-1, -1, 0, 1}}),
    [](const ::testing::TestParamInfo<ForeignChangeCase>& p) { return p.param.name; });

// Programs that share the device's outputs with the route, connected before the route is set: a
// media player, and a second engine on the same server with the same route. Neither keeps our
// route from verifying, and the second engine's verifies too.
struct SharedOutputCase {
  const char* name;
  bool secondEngine;
};

TEST_F(JackRoutingTest, RouteVerifiesBesideOtherProgramsOnTheSameOutputs) {
  const std::vector<SharedOutputCase> cases = {{"MediaPlayer", false}, {"SecondEngine", true}};
  for (const SharedOutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestInterface player("Media Player", TestInterface::Ports::plain);
    ASSERT_TRUE(player.ready());
    std::unique_ptr<LiveDevice> second;
    if (c.secondEngine) {
      second = backend->makeLiveDevice();
      ASSERT_TRUE(second);
      ASSERT_EQ(second->inputUnit().setCurrentDevice(interfaceId), kNoErr);
      ASSERT_EQ(second->outputUnit().setCurrentDevice(interfaceId), kNoErr);
      devices::setAudioChannelMap(second->inputUnit(), AudioScope::output, kInputElement, kInputMap);
      devices::setAudioChannelMap(second->outputUnit(), AudioScope::input, kOutputElement, kOutputMap);
    } else {
      for (size_t channel = 0; channel < testing::kInterfacePorts; ++channel) {
        connect(player.client(), player.capture(channel % 2), interface->playback(channel));
      }
    }
    applyStartingMaps();
    EXPECT_NO_THROW(devices::verifyAudioChannelMap(live->inputUnit(), AudioScope::output, kInputElement, kInputMap));
    EXPECT_NO_THROW(devices::verifyAudioChannelMap(live->outputUnit(), AudioScope::input, kOutputElement, kOutputMap));
    if (second) {
      EXPECT_NO_THROW(
          devices::verifyAudioChannelMap(second->inputUnit(), AudioScope::output, kInputElement, kInputMap));
      EXPECT_NO_THROW(
          devices::verifyAudioChannelMap(second->outputUnit(), AudioScope::input, kOutputElement, kOutputMap));
    }
  }
}

TEST_F(JackRoutingTest, RefusesWhatCannotBeApplied) {
  applyStartingMaps();
  struct RefusalCase {
    const char* name;
    DeviceUnit* unit;
    AudioScope scope;
    uint32_t element;
    std::vector<int32_t> map;
  };
  const std::vector<RefusalCase> cases = {
      {"CaptureChannelPastTheDevice", &live->inputUnit(), AudioScope::output, kInputElement, {4, 0}},
      {"NegativeCaptureChannel", &live->inputUnit(), AudioScope::output, kInputElement, {-2, 0}},
      {"MoreEntriesThanEngineInputs", &live->inputUnit(), AudioScope::output, kInputElement, {0, 0, 0}},
      {"EngineOutputThatDoesNotExist", &live->outputUnit(), AudioScope::input, kOutputElement, {2, -1, -1, -1}},
      {"MoreEntriesThanPlaybackChannels", &live->outputUnit(), AudioScope::input, kOutputElement, {0, 1, 0, 1, 0}},
      {"InputMapOnTheDeviceSide", &live->inputUnit(), AudioScope::input, kInputElement, {0, 0}},
      {"OutputMapOnTheWrongElement", &live->outputUnit(), AudioScope::input, kInputElement, {0, 1, 0, 1}},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_NE(c.unit->setChannelMap(c.scope, c.element, c.map), kNoErr) << c.name;
  }
  // Nothing refused changed the route.
  EXPECT_EQ(inputMap(), std::vector<int32_t>(kInputMap.begin(), kInputMap.end()));
  EXPECT_EQ(outputMap(), std::vector<int32_t>(kOutputMap.begin(), kOutputMap.end()));

  std::vector<int32_t> shortBlock(1, -2);
  uint32_t byteSize = sizeof(int32_t);
  EXPECT_NE(live->outputUnit().channelMap(AudioScope::input, kOutputElement, shortBlock, byteSize), kNoErr);
}

TEST_F(JackRoutingTest, DeviceSelectionNeedsAKnownPresentDevice) {
  auto fresh = backend->makeLiveDevice();
  ASSERT_TRUE(fresh);
  AudioFormat format;
  EXPECT_EQ(fresh->inputUnit().streamFormat(AudioScope::input, kInputElement, format), kJackNoDeviceSelected);
  EXPECT_EQ(fresh->inputUnit().setCurrentDevice(interfaceId + 1000), kJackUnknownDevice);
}

// ----- Live streams -----

class JackLiveTest : public JackRoutingTest {
protected:
  void SetUp() override {
    JackRoutingTest::SetUp();
    live->setConfigurationChangeHandler([this] { changes.fetch_add(1); });
  }
  void startRouted() {
    applyStartingMaps();
    ASSERT_EQ(live->start(renderer, kJackEngineChannels, kJackEngineChannels), std::nullopt);
  }

  CopyRenderer renderer;
  std::atomic<int> changes{0};
};

TEST_F(JackLiveTest, RoutedAudioPassesThroughTheRendererUntilStop) {
  interface->setCaptureLevel(0, 0.25f);
  interface->setCaptureLevel(1, 0.5f);
  startRouted();
  EXPECT_TRUE(live->isRunning());
  EXPECT_EQ(live->maximumFrames(), kServerPeriod);
  // The second capture channel reaches both phones through the renderer; nothing else plays.
  EXPECT_TRUE(waitFor([&] { return interface->playbackPeak(2) == 0.5f && interface->playbackPeak(3) == 0.5f; }))
      << interface->playbackPeak(2) << " " << interface->playbackPeak(3);
  EXPECT_EQ(interface->playbackPeak(0), 0.0f);
  EXPECT_EQ(interface->playbackPeak(1), 0.0f);

  live->stop();
  EXPECT_FALSE(live->isRunning());
  const uint64_t calls = renderer.calls.load();
  EXPECT_GT(calls, 0u);
  // Periods go on without the renderer, and the outputs fall silent.
  EXPECT_TRUE(waitFor([&] { return interface->playbackPeak(2) == 0.0f; }));
  EXPECT_EQ(renderer.calls.load(), calls);
}

TEST_F(JackLiveTest, ServerGoneEndsTheStreamAndIsReportedOnce) {
  startRouted();
  ASSERT_TRUE(waitFor([&] { return renderer.calls.load() > 0; }));
  server.stop();
  EXPECT_TRUE(waitFor([&] { return !live->isRunning() && changes.load() > 0; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(changes.load(), 1);
  EXPECT_NE(live->start(renderer, kJackEngineChannels, kJackEngineChannels), std::nullopt);
  live->stop();
}

TEST_F(JackLiveTest, ChangesBeforeStartAndAfterStopAreNotReported) {
  ASSERT_EQ(jack_set_buffer_size(interface->client(), kChangedPeriod), 0);
  startRouted();
  EXPECT_EQ(live->maximumFrames(), kChangedPeriod);
  live->stop();
  ASSERT_EQ(jack_set_buffer_size(interface->client(), kServerPeriod), 0);
  TestInterface another("Second Interface");
  ASSERT_TRUE(another.ready());
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(changes.load(), 0);
}

// Something another program does while the stream runs, and whether the engine must hear of it.
struct RunningChangeCase {
  std::string name;
  // Before the stream starts: another client to take part, if any.
  std::function<std::unique_ptr<TestInterface>()> prepare;
  std::function<void(TestInterface& interface, std::unique_ptr<TestInterface>& extra)> change;
  bool reported;
};
void PrintTo(const RunningChangeCase& c, std::ostream* out) { *out << c.name; }

class JackRunningChangeTest : public JackLiveTest, public ::testing::WithParamInterface<RunningChangeCase> {};

TEST_P(JackRunningChangeTest, RaisesTheHandlerOnlyForRealChanges) {
  std::unique_ptr<TestInterface> extra = GetParam().prepare ? GetParam().prepare() : nullptr;
  ASSERT_TRUE(!extra || extra->ready());
  startRouted();
  GetParam().change(*interface, extra);
  if (GetParam().reported) {
    EXPECT_TRUE(waitFor([&] { return changes.load() > 0; }));
  }
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(changes.load(), GetParam().reported ? 1 : 0);
  EXPECT_TRUE(live->isRunning());
  live->stop();
}

INSTANTIATE_TEST_SUITE_P(
    WhileRunning, JackRunningChangeTest,
    ::testing::Values(
        RunningChangeCase{
            "BufferSizeChanged", nullptr,
            [](TestInterface& i, auto&) { ASSERT_EQ(jack_set_buffer_size(i.client(), kChangedPeriod), 0); }, true},
        RunningChangeCase{"RouteConnectionRemoved", nullptr,
                          [](TestInterface& i, auto&) {
                            disconnect(i.client(), enginePort(kJackEngineOutputPorts[0]), i.playback(2));
                          },
                          true},
        RunningChangeCase{"OtherConnectionRemoved", nullptr,
                          [](TestInterface& i, auto&) {
                            connect(i.client(), "system:capture_1", i.playback(0));
                            disconnect(i.client(), "system:capture_1", i.playback(0));
                          },
                          false},
        // Another device (a headset, a webcam's microphone) is not the run's.
        RunningChangeCase{"DeviceAppeared", nullptr,
                          [](TestInterface&, auto& extra) {
                            extra = std::make_unique<TestInterface>("Second Interface");
                            ASSERT_TRUE(extra->ready());
                          },
                          false},
        RunningChangeCase{"DeviceCameAndWent", nullptr,
                          [](TestInterface&, auto& extra) {
                            extra = std::make_unique<TestInterface>("Second Interface");
                            ASSERT_TRUE(extra->ready());
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            extra.reset();
                          },
                          false},
        RunningChangeCase{"PlainClientTookPhysicalPorts",
                          [] { return std::make_unique<TestInterface>("Level Meter", TestInterface::Ports::plain); },
                          [](TestInterface&, auto& extra) {
                            ASSERT_NE(jack_port_register(extra->client(), "capture_1", JACK_DEFAULT_AUDIO_TYPE,
                                                         JackPortIsOutput | JackPortIsPhysical, 0),
                                      nullptr);
                          },
                          false},
        RunningChangeCase{"PlainClientAppeared", nullptr,
                          [](TestInterface&, auto& extra) {
                            extra = std::make_unique<TestInterface>("Level Meter", TestInterface::Ports::plain);
                            ASSERT_TRUE(extra->ready());
                          },
                          false},
        RunningChangeCase{"DeviceLeft", [] { return std::make_unique<TestInterface>("Second Interface"); },
                          [](TestInterface&, auto& extra) { extra.reset(); }, false},
        RunningChangeCase{"PlainClientLeft",
                          [] { return std::make_unique<TestInterface>("Level Meter", TestInterface::Ports::plain); },
                          [](TestInterface&, auto& extra) { extra.reset(); }, false},
        RunningChangeCase{"RoutedDeviceLeft", nullptr,
                          [](TestInterface& i, auto&) { ASSERT_EQ(jack_deactivate(i.client()), 0); }, true},
        // A port the route does not use: the device's channels are no longer the ones it was
        // started on.
        RunningChangeCase{"RoutedDeviceLostAPort", nullptr,
                          [](TestInterface& i, auto&) {
                            jack_port_t* port = jack_port_by_name(i.client(), i.playback(0).c_str());
                            ASSERT_NE(port, nullptr);
                            ASSERT_EQ(jack_port_unregister(i.client(), port), 0);
                          },
                          true}),
    [](const ::testing::TestParamInfo<RunningChangeCase>& p) { return p.param.name; });

}  // namespace
}  // namespace ravo::platform
