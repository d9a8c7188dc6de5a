// The JACK backend against a private jackd on the dummy driver: the inventory it lists, routes
// applied as connections and read back from the server, and live streams with their
// configuration-change notifications.
#include "jack_device_clock.h"
#include "jack_device_ids.h"
#include "jack_devices.h"
#include "jack_live_device.h"
#include "jack_test_interface.h"
#include "jack_test_server.h"
#include "ravo/devices/audio_devices.h"
#include "ravo/devices/channel_map.h"
#include "ravo/platform/jack_backend.h"

#include "ravo/utf8.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ravo::platform {
namespace {

using testing::PrivateJackServer;
using testing::TestInterface;
using jack::JackDeviceClock;

// What jackd2's dummy driver calls its card: the alias of every "system" port without its port part.
constexpr const char* kDummyUid = "dummy_pcm:dummy";
// The client name under which JACK publishes the ports of its driver.
constexpr const char* kSystemClient = "system";
constexpr double kServerRate = 48000.0;
// The period the private server is expected to start with; a stream started without a prior change
// reports it as maximumFrames().
constexpr uint32_t kServerPeriod = 256;
// Has to differ from kServerPeriod, because the tests rely on switching to it being a real buffer
// size change.
constexpr uint32_t kChangedPeriod = 512;

// Long enough for a loaded machine to deliver what the server promises; waits end on success.
constexpr std::chrono::seconds kDeadline{5};
// How long a notification that must not come is given to come anyway: well past the notifier's
// burst settling and many periods of the server.
constexpr std::chrono::milliseconds kQuietPeriod{700};

// Polls every 10 ms on the calling thread, so the condition is evaluated many times and must be
// cheap and free of side effects. Anything it reads that another thread writes has to be
// synchronized.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition that became true during the final sleep still
  // counts.
  return condition();
}

// JACK addresses a port by its full name, "client:port", which is the form jack_connect and
// jack_disconnect take.
std::string enginePort(const char* port) { return std::string(kJackEngineClientName) + ":" + port; }

// What another program does to the graph, as the tests play that program.
void connect(jack_client_t* other, const std::string& source, const std::string& destination) {
  // JACK also returns nonzero for a connection that already exists, so a case may only connect
  // ports that are not yet joined. A fatal assertion leaves just this helper; the calling test
  // goes on with a recorded failure.
  ASSERT_EQ(jack_connect(other, source.c_str(), destination.c_str()), 0) << source << " -> " << destination;
}
void disconnect(jack_client_t* other, const std::string& source, const std::string& destination) {
  ASSERT_EQ(jack_disconnect(other, source.c_str(), destination.c_str()), 0) << source << " -> " << destination;
}

// The record of the device named `name` in a fresh inventory scan.
std::optional<Json> deviceNamed(const AudioHardware& hardware, const std::string& name) {
  // Each call scans again, so a result reflects the graph at that moment. The record is returned
  // by value and stays usable after the scan's list is gone.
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

// Gives each test its own server, started before the body and stopped after it. Derived fixtures
// must run this SetUp first and this TearDown last, since their clients need the server in
// between.
class JackServerTest : public ::testing::Test {
protected:
  // A fatal failure here makes the framework skip the test body, though TearDown still runs.
  void SetUp() override { ASSERT_TRUE(server.start()) << "jackd did not come up"; }
  void TearDown() override { server.stop(); }

  PrivateJackServer server;
};

// ----- Naming rules -----

struct UidCase {
  const char* client;
  // Empty stands for a port that has no alias.
  std::optional<std::string_view> alias;
  const char* uid;
};

TEST(JackNamingTest, UidIsTheAliasDeviceOrElseTheClient) {
  // The alias is cut at its last colon, since a device part may contain colons itself:
  // "alsa_pcm:hw:1:in2" gives "alsa_pcm:hw:1". With no alias, no colon, or nothing before the
  // colon as in ":leading", the client name serves as uid.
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
    EXPECT_TRUE(ravo::isUtf8(jack::utf8Uid(c.text))) << c.uid;
    EXPECT_EQ(ravo::isUtf8(c.text), c.text == c.uid) << c.uid;
  }
}

// ----- Device clock -----

// One cycle as the server shows it: its frame time and the wall clock, in microseconds.
struct ClockCycle {
  jack_nframes_t frameTime;
  jack_time_t micros;
  uint64_t xruns;
};

struct DeviceClockCase {
  std::string name;
  std::vector<ClockCycle> cycles;
  std::vector<uint64_t> deviceFrames;
};

constexpr jack_nframes_t kClockPeriod = 256;
constexpr jack_nframes_t kClockRate = 48000;
// 256 frames at 48 kHz, in microseconds (5333.3), rounded as a wall clock would read it.
constexpr jack_time_t periodsMicros(uint64_t periods) { return (periods * 16000 + 1) / 3; }
constexpr jack_nframes_t kNearWrap = 0xFFFFFFFFu - 300u;

TEST(JackDeviceClockTest, FollowsTheServerAcrossTheWrapAndCountsInLostPeriods) {
  const std::vector<DeviceClockCase> cases = {
      {"Steady", {{1000, 0, 0}, {1256, periodsMicros(1), 0}, {1512, periodsMicros(2), 0}}, {1000, 1256, 1512}},
      // The 32-bit frame time wraps; the device clock goes on counting.
      {"AcrossTheWrap",
       {{kNearWrap, 0, 0}, {kNearWrap + 256u, periodsMicros(1), 0}, {kNearWrap + 512u, periodsMicros(2), 0}},
       {kNearWrap, uint64_t{kNearWrap} + 256, uint64_t{kNearWrap} + 512}},
      // The server was held for ten periods: jackd2's frame time moves one period, the server runs
      // one cycle back to back to catch up and reports an xrun a cycle later. Nine periods are
      // gone and the clock jumps by them once the xrun is reported.
      {"HeldServer",
       {{0, 0, 0}, {256, periodsMicros(11), 0}, {512, periodsMicros(11) + 40, 0}, {768, periodsMicros(12), 1},
        {1024, periodsMicros(13), 1}},
       {0, 256, 512, 768 + 9 * 256, 1024 + 9 * 256}},
      // Late by two periods, but no xrun: the device's buffer covered it, nothing was lost.
      {"LateWithoutXrun",
       {{0, 0, 0}, {256, periodsMicros(3), 0}, {512, periodsMicros(3) + 40, 0}, {768, periodsMicros(3) + 80, 0},
        {1024, periodsMicros(4), 0}},
       {0, 256, 512, 768, 1024}},
      // An xrun long after a late cycle is not counted against it.
      {"XrunOutsideTheWindow",
       [] {
         std::vector<ClockCycle> cycles{{0, 0, 0}, {256, periodsMicros(5), 0}};
         for (uint64_t i = 2; i < 2 + JackDeviceClock::kXrunWindow; ++i) {
           cycles.push_back({static_cast<jack_nframes_t>(256 * i), periodsMicros(i + 4), 0});
         }
         const uint64_t last = 2 + JackDeviceClock::kXrunWindow;
         cycles.push_back({static_cast<jack_nframes_t>(256 * last), periodsMicros(last + 4), 1});
         return cycles;
       }(),
       [] {
         std::vector<uint64_t> frames;
         for (uint64_t i = 0; i < 3 + JackDeviceClock::kXrunWindow; ++i) frames.push_back(256 * i);
         return frames;
       }()},
      // A late client cycle reads the next cycle's frame time: two periods, then none. The
      // device clock steps a period each time.
      {"FrameTimeReadLate",
       {{0, 0, 0}, {512, periodsMicros(1), 0}, {512, periodsMicros(2), 0}, {768, periodsMicros(3), 0}},
       {0, 256, 512, 768}},
      // A server whose frame time itself jumps over the lost periods (PipeWire's) counts them once.
      {"FrameTimeThatJumps",
       {{0, 0, 0}, {256 * 11, periodsMicros(11), 0}, {256 * 12, periodsMicros(12), 1}},
       {0, 256, 256 * 12}},
  };
  for (const DeviceClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.cycles.size(), c.deviceFrames.size());
    jack::JackDeviceClock clock;
    for (size_t i = 0; i < c.cycles.size(); ++i) {
      const ClockCycle& cycle = c.cycles[i];
      EXPECT_EQ(clock.tick(cycle.frameTime, kClockPeriod, cycle.micros, kClockRate, cycle.xruns), c.deviceFrames[i])
          << "cycle " << i;
    }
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
  // JACK device ids start at kFirstJackDeviceId, so an id below it would be outside the backend's
  // range.
  EXPECT_GE(idOf(*system), kFirstJackDeviceId);
}

TEST_F(JackInventoryTest, InterfaceIsADeviceNamedByItsPorts) {
  auto backend = makeJackBackend();
  // A client with plain ports takes part in the graph but must not be listed as a device.
  TestInterface meter("Level Meter", TestInterface::Ports::plain);
  TestInterface interface;
  ASSERT_TRUE(interface.ready() && meter.ready());
  const Json records = devices::audioDevices(backend->hardware());
  ASSERT_EQ(records.size(), 2u) << records.dump();  // the meter owns no physical ports
  // The system device comes first in the list and the interface second, although the meter was
  // opened before the interface.
  const Json& record = records.at(1);
  EXPECT_EQ(record.at("name"), testing::kInterfaceName);
  EXPECT_EQ(record.at("uid"), testing::kInterfaceName);
  // Names are listed in channel order, the same order that channel maps count in: capture channel
  // 1 is "capture_FR", playback channels 2 and 3 are the phones.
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
  // This scan makes the backend notice the absence. Without it the later check would not cover a
  // device that was seen to leave and come back.
  EXPECT_FALSE(deviceNamed(hardware, testing::kInterfaceName));
  // A device that another program brings back under the same uid is the same device.
  interface = std::make_unique<TestInterface>();
  ASSERT_TRUE(interface->ready());
  EXPECT_EQ(idOf(*deviceNamed(hardware, testing::kInterfaceName)), first);
  EXPECT_EQ(idOf(*deviceNamed(hardware, kSystemClient)), system);
  // Live devices of the same backend use the same ids.
  auto live = backend->makeLiveDevice();
  ASSERT_TRUE(live);
  // An id taken from the hardware scan must be accepted by a live device, so both have to draw on
  // one id table in the backend.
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
  // No scan follows the departure, so the id is still known from the earlier one. The query
  // therefore succeeds and reports 0 instead of failing.
  interface.reset();
  // Starts at 1 so that a call which writes nothing cannot pass for "not alive".
  uint32_t alive = 1;
  EXPECT_EQ(hardware.aliveFlag(id, alive), kNoErr);
  EXPECT_EQ(alive, 0u);
}

// Uses no fixture, so no jackd is started for it. Making the backend still succeeds; the absence
// shows only when it is used, as an error status from the device list and a null live device.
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
  // The order matters: the server must be up before the interface connects, and the interface must
  // be present before the scan that yields its id. Both units then select the device, which the
  // channel maps depend on.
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
    // The live device was made by the backend, so it is released first. This also ends its use of
    // anything a derived fixture lent it, as members of derived fixtures are destroyed only after
    // TearDown.
    live.reset();
    backend.reset();
    interface.reset();
    JackServerTest::TearDown();
  }

  // Kept out of SetUp so that a test can act on the server or the units before any connection
  // exists.
  void applyStartingMaps() {
    ASSERT_EQ(live->inputUnit().setChannelMap(AudioScope::output, kInputElement, kInputMap), kNoErr);
    ASSERT_EQ(live->outputUnit().setChannelMap(AudioScope::input, kOutputElement, kOutputMap), kNoErr);
  }

  // An input map has one entry per engine input, hence 2, each naming a capture channel. An output
  // map has one entry per playback channel of the interface, hence 4, each naming an engine
  // output. In both, -1 means not connected.
  std::vector<int32_t> inputMap() const { return readMap(live->inputUnit(), AudioScope::output, kInputElement, 2); }
  std::vector<int32_t> outputMap() const { return readMap(live->outputUnit(), AudioScope::input, kOutputElement, 4); }

  static std::vector<int32_t> readMap(DeviceUnit& unit, AudioScope scope, uint32_t element, size_t entries) {
    // Filled with -2, which is neither a channel nor the unconnected -1, so an entry the call
    // fails to write shows up in the comparison.
    std::vector<int32_t> map(entries, -2);
    // Passed in as the room available in bytes and checked afterwards as the size written: 8 for
    // the two inputs, 16 for the four outputs.
    uint32_t byteSize = static_cast<uint32_t>(entries * sizeof(int32_t));
    EXPECT_EQ(unit.channelMap(scope, element, map, byteSize), kNoErr);
    EXPECT_EQ(byteSize, entries * sizeof(int32_t));
    return map;
  }

  // Capture channel 1, counted from zero, feeds both engine inputs; one source may serve several
  // entries.
  static constexpr std::array<int32_t, 2> kInputMap{1, 1};
  // Playback channels 0 and 1 get nothing, channel 2 gets engine output 0 and channel 3 gets
  // engine output 1.
  static constexpr std::array<int32_t, 4> kOutputMap{-1, -1, 0, 1};

  // Optional so that the client can be opened after the server starts and closed before it stops,
  // rather than living as long as the fixture.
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
  // Engine output 0 moves from playback channel 2 to channel 0 and engine output 1 goes nowhere.
  // If old connections stayed, channels 2 and 3 would still read 0 and 1.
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
  // Each unit has a device side with the interface's 4 channels and an engine side with 2. For the
  // input unit the device is on the input scope, for the output unit on the output scope; all run
  // at the server's rate.
  const std::vector<FormatCase> cases = {
      {&live->inputUnit(), AudioScope::input, kInputElement, {kServerRate, 4}},
      {&live->inputUnit(), AudioScope::output, kInputElement, {kServerRate, 2}},
      {&live->outputUnit(), AudioScope::output, kOutputElement, {kServerRate, 4}},
      {&live->outputUnit(), AudioScope::input, kOutputElement, {kServerRate, 2}},
  };
  for (const FormatCase& c : cases) {
    // Begins with values no case expects, so a call that reports success without writing is
    // caught.
    AudioFormat format{0.0, 0};
    EXPECT_EQ(c.unit->streamFormat(c.scope, c.element, format), kNoErr);
    EXPECT_EQ(format, c.format) << "scope " << static_cast<int>(c.scope) << " element " << c.element;
  }
  // The input unit does not answer for the output element, and a refused query must leave the
  // caller's format alone.
  AudioFormat untouched{1.0, 7};
  EXPECT_NE(live->inputUnit().streamFormat(AudioScope::input, kOutputElement, untouched), kNoErr);
  EXPECT_EQ(untouched, (AudioFormat{1.0, 7}));
}

// What another program does to the connections, and the maps read back afterwards.
struct ForeignChangeCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::function<void(jack_client_t* other, const TestInterface& interface)> change;
  // Both maps are given in full even when a case touches one side, so an effect on the other side
  // is caught too.
  std::vector<int32_t> inputMap;
  std::vector<int32_t> outputMap;
};
// GoogleTest finds this through the argument's namespace and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const ForeignChangeCase& c, std::ostream* out) { *out << c.name; }

class JackForeignChangeTest : public JackRoutingTest, public ::testing::WithParamInterface<ForeignChangeCase> {};

TEST_P(JackForeignChangeTest, ShowsInTheReadBack) {
  applyStartingMaps();
  // The interface's own client plays the other program; JACK lets any client connect ports it does
  // not own. The maps are read right after, without waiting, so they must come from the server's
  // current connections and not from what was last set.
  GetParam().change(interface->client(), *interface);
  EXPECT_EQ(inputMap(), GetParam().inputMap);
  EXPECT_EQ(outputMap(), GetParam().outputMap);
}

// The entry read back when a port's connections cannot be expressed as a single channel number.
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
  // Each case breaks one rule. Capture channels run from 0 to 3, so 4 is one too far; -1 is the
  // only negative entry accepted; engine outputs are 0 and 1; a map may have at most 2 input or 4
  // output entries; and the scope and element must be those of the engine side.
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

  // Room for one entry where the map has four: the read is refused rather than cut short.
  std::vector<int32_t> shortBlock(1, -2);
  uint32_t byteSize = sizeof(int32_t);
  EXPECT_NE(live->outputUnit().channelMap(AudioScope::input, kOutputElement, shortBlock, byteSize), kNoErr);
}

TEST_F(JackRoutingTest, DeviceSelectionNeedsAKnownPresentDevice) {
  // The fixture's own live device already has a device selected, so the unselected state needs a
  // new one.
  auto fresh = backend->makeLiveDevice();
  ASSERT_TRUE(fresh);
  AudioFormat format;
  EXPECT_EQ(fresh->inputUnit().streamFormat(AudioScope::input, kInputElement, format), kJackNoDeviceSelected);
  // An id that no scan has handed out gets its own status, distinct from having no device
  // selected.
  EXPECT_EQ(fresh->inputUnit().setCurrentDevice(interfaceId + 1000), kJackUnknownDevice);
}

// ----- Live streams -----

class JackLiveTest : public JackRoutingTest {
protected:
  void SetUp() override {
    JackRoutingTest::SetUp();
    // The handler counts notifications while the test thread sleeps or polls, which is why the
    // counter is atomic.
    live->setConfigurationChangeHandler([this] { changes.fetch_add(1); });
  }
  void startRouted() {
    applyStartingMaps();
    // start() returns an error only on failure; an empty optional means the stream runs. The maps
    // are set beforehand so the stream begins with its full route.
    ASSERT_EQ(live->start(renderer, kJackEngineChannels, kJackEngineChannels), std::nullopt);
  }

  // Lent to the live device by reference. TearDown releases that device before this member is
  // destroyed.
  CopyRenderer renderer;
  std::atomic<int> changes{0};
};

TEST_F(JackLiveTest, RoutedAudioPassesThroughTheRendererUntilStop) {
  // The two levels differ so that a wrong route is visible: channel 0 is not in the input map, and
  // 0.25 on the phones would mean it had been picked up.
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
  // Read after stop(), so it must be final. The check at the end, made once further periods have
  // silenced the outputs, would catch a call that came later.
  const uint64_t calls = renderer.calls.load();
  EXPECT_GT(calls, 0u);
  // Periods go on without the renderer, and the outputs fall silent.
  EXPECT_TRUE(waitFor([&] { return interface->playbackPeak(2) == 0.0f; }));
  EXPECT_EQ(renderer.calls.load(), calls);
}

// What another program sees connected to one of the engine's ports.
std::vector<std::string> connectionsOf(jack_client_t* other, const std::string& port) {
  std::vector<std::string> names;
  const jack_port_t* handle = jack_port_by_name(other, port.c_str());
  if (handle == nullptr) return names;
  const char** connected = jack_port_get_all_connections(other, handle);
  if (connected == nullptr) return names;
  for (const char** name = connected; *name != nullptr; ++name) names.emplace_back(*name);
  jack_free(static_cast<void*>(connected));
  return names;
}

// How a stream ends: after each, nothing of its route is left between the device and the engine,
// while a recorder's connection to the engine's output is the recorder's and stays.
struct StreamEndCase {
  const char* name;
  std::function<void(LiveDevice& live, LiveRenderer& renderer)> end;
};

TEST_F(JackLiveTest, StopAndARefusedStartRemoveTheRoute) {
  const std::vector<StreamEndCase> cases = {
      {"Stop",
       [](LiveDevice& l, LiveRenderer& r) {
         ASSERT_EQ(l.start(r, kJackEngineChannels, kJackEngineChannels), std::nullopt);
         l.stop();
       }},
      {"RefusedStart",
       [](LiveDevice& l, LiveRenderer& r) { EXPECT_NE(l.start(r, kJackEngineChannels + 1, 1), std::nullopt); }},
      {"StopWithoutStart", [](LiveDevice& l, LiveRenderer&) { l.stop(); }},
  };
  TestInterface recorder("Recorder", TestInterface::Ports::plain);
  ASSERT_TRUE(recorder.ready());
  for (const StreamEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    applyStartingMaps();
    connect(recorder.client(), enginePort(kJackEngineOutputPorts[0]), recorder.playback(0));
    c.end(*live, renderer);
    for (const char* port : kJackEngineInputPorts) {
      EXPECT_EQ(connectionsOf(recorder.client(), enginePort(port)), std::vector<std::string>{}) << port;
    }
    EXPECT_EQ(connectionsOf(recorder.client(), enginePort(kJackEngineOutputPorts[0])),
              std::vector<std::string>{recorder.playback(0)});
    EXPECT_EQ(connectionsOf(recorder.client(), enginePort(kJackEngineOutputPorts[1])), std::vector<std::string>{});
    EXPECT_EQ(inputMap(), std::vector<int32_t>(2, -1));
    EXPECT_EQ(outputMap(), std::vector<int32_t>(4, -1));
  }
}

// A held server never answers while it is held; stop must return all the same, and the route goes
// once the server answers again. The route is on the server's own card: a server that resumes
// after a hold may run the next cycle of one client beside a late one of another, which is JACK's
// way with an xrun, but which the thread sanitizer would take for a race in the test's interface.
TEST_F(JackLiveTest, StopReturnsWhileTheServerIsHeld) {
  const AudioObjectId system = idOf(*deviceNamed(backend->hardware(), kSystemClient));
  ASSERT_EQ(live->inputUnit().setCurrentDevice(system), kNoErr);
  ASSERT_EQ(live->outputUnit().setCurrentDevice(system), kNoErr);
  const std::array<int32_t, 2> pair{0, 1};
  ASSERT_EQ(live->inputUnit().setChannelMap(AudioScope::output, kInputElement, pair), kNoErr);
  ASSERT_EQ(live->outputUnit().setChannelMap(AudioScope::input, kOutputElement, pair), kNoErr);
  ASSERT_EQ(live->start(renderer, kJackEngineChannels, kJackEngineChannels), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return renderer.calls.load() > 0; }));
  server.pause();
  auto stopped = std::async(std::launch::async, [&] { live->stop(); });
  const bool returned = stopped.wait_for(kDeadline) == std::future_status::ready;
  server.resume();
  EXPECT_TRUE(returned);
  stopped.wait();
  EXPECT_FALSE(live->isRunning());
  EXPECT_TRUE(waitFor([&] {
    return readMap(live->inputUnit(), AudioScope::output, kInputElement, 2) == std::vector<int32_t>(2, -1) &&
           readMap(live->outputUnit(), AudioScope::input, kOutputElement, 2) == std::vector<int32_t>(2, -1);
  }));
}

// A renderer that delays what passes through it by a fixed number of frames.
class DelayingRenderer final : public LiveRenderer {
public:
  static constexpr uint32_t kDelay = 37;
  void renderLive(const float* const*, uint32_t, float* const* output, uint32_t outputFrames,
                  uint64_t) noexcept override {
    for (uint32_t channel = 0; channel < kJackEngineChannels; ++channel) {
      std::fill(output[channel], output[channel] + outputFrames, 0.0f);
    }
  }
  uint32_t latencyFrames() const noexcept override { return kDelay; }
};

bool operator==(const jack_latency_range_t& a, const jack_latency_range_t& b) {
  return a.min == b.min && a.max == b.max;
}

// On jackd2's own card, whose ports carry the driver's latencies: the engine's outputs report the
// capture latency of what feeds its inputs plus the renderer's delay, its inputs the playback
// latency of what its outputs feed plus the same delay. A renderer without delay reports none.
TEST_F(JackLiveTest, TheRenderersDelayShowsInThePortLatencies) {
  const AudioObjectId system = idOf(*deviceNamed(backend->hardware(), kSystemClient));
  ASSERT_EQ(live->inputUnit().setCurrentDevice(system), kNoErr);
  ASSERT_EQ(live->outputUnit().setCurrentDevice(system), kNoErr);
  jack_client_t* other = interface->client();
  const auto rangeOf = [other](const std::string& port, jack_latency_callback_mode_t mode) {
    jack_latency_range_t range{0, 0};
    if (const jack_port_t* handle = jack_port_by_name(other, port.c_str())) {
      jack_port_get_latency_range(const_cast<jack_port_t*>(handle), mode, &range);
    }
    return range;
  };
  const jack_latency_range_t captured = rangeOf("system:capture_1", JackCaptureLatency);
  const jack_latency_range_t played = rangeOf("system:playback_1", JackPlaybackLatency);
  ASSERT_GT(captured.max, 0u);
  ASSERT_GT(played.max, 0u);
  const auto reports = [&](jack_nframes_t delay) {
    for (uint32_t i = 0; i < kJackEngineChannels; ++i) {
      if (!(rangeOf(enginePort(kJackEngineOutputPorts[i]), JackCaptureLatency) ==
            jack_latency_range_t{captured.min + delay, captured.max + delay}) ||
          !(rangeOf(enginePort(kJackEngineInputPorts[i]), JackPlaybackLatency) ==
            jack_latency_range_t{played.min + delay, played.max + delay})) {
        return false;
      }
    }
    return true;
  };
  const std::array<int32_t, 2> pair{0, 1};
  struct LatencyCase {
    const char* name;
    LiveRenderer* renderer;
    jack_nframes_t delay;
  };
  DelayingRenderer delaying;
  const std::vector<LatencyCase> cases = {{"Delaying", &delaying, DelayingRenderer::kDelay},
                                          {"Immediate", &renderer, 0}};
  for (const LatencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(live->inputUnit().setChannelMap(AudioScope::output, kInputElement, pair), kNoErr);
    ASSERT_EQ(live->outputUnit().setChannelMap(AudioScope::input, kOutputElement, pair), kNoErr);
    ASSERT_EQ(live->start(*c.renderer, kJackEngineChannels, kJackEngineChannels), std::nullopt);
    EXPECT_TRUE(waitFor([&] { return reports(c.delay); }))
        << rangeOf(enginePort(kJackEngineOutputPorts[0]), JackCaptureLatency).max << " "
        << rangeOf(enginePort(kJackEngineInputPorts[0]), JackPlaybackLatency).max;
    live->stop();
  }
}

TEST_F(JackLiveTest, ServerGoneEndsTheStreamAndIsReportedOnce) {
  startRouted();
  ASSERT_TRUE(waitFor([&] { return renderer.calls.load() > 0; }));
  // Ends the server under a running stream. TearDown stops it once more, so stop() has to accept a
  // repeated call.
  server.stop();
  // Waits for both signs, as the stream's end and the report may become visible at different
  // moments.
  EXPECT_TRUE(waitFor([&] { return !live->isRunning() && changes.load() > 0; }));
  // A second report would arrive within this time, so the count is checked only afterwards.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(changes.load(), 1);
  EXPECT_NE(live->start(renderer, kJackEngineChannels, kJackEngineChannels), std::nullopt);
  live->stop();
}

TEST_F(JackLiveTest, ChangesBeforeStartAndAfterStopAreNotReported) {
  // The change comes before start(), so the stream simply adopts 512 frames as its maximum and has
  // nothing to report.
  ASSERT_EQ(jack_set_buffer_size(interface->client(), kChangedPeriod), 0);
  startRouted();
  EXPECT_EQ(live->maximumFrames(), kChangedPeriod);
  live->stop();
  // With the stream stopped, a buffer size change and a newly arrived device, both reported while
  // running, must leave the count at 0.
  ASSERT_EQ(jack_set_buffer_size(interface->client(), kServerPeriod), 0);
  TestInterface another("Second Interface");
  ASSERT_TRUE(another.ready());
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(changes.load(), 0);
}

// Keeps the device frame of each call, up to its capacity.
class ClockRenderer final : public LiveRenderer {
public:
  static constexpr size_t kCapacity = 4096;
  void renderLive(const float* const*, uint32_t, float* const*, uint32_t, uint64_t deviceFrame) noexcept override {
    const size_t index = count.load();
    if (index >= kCapacity) return;
    frames[index].store(deviceFrame);
    count.store(index + 1);
  }
  std::array<std::atomic<uint64_t>, kCapacity> frames{};
  std::atomic<size_t> count{0};
};

// A server held for 300 ms drops about 56 periods; jackd2's frame time goes on one period per
// cycle, but the device clock the renderer is handed jumps over the time held, and the xrun is
// counted.
TEST_F(JackServerTest, AHeldServerShowsAsAJumpInTheDeviceClock) {
  auto live = jack::JackLiveDevice::open(std::make_shared<jack::JackDeviceIds>());
  ASSERT_TRUE(live);
  ClockRenderer renderer;
  ASSERT_EQ(live->start(renderer, 0, 0), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return renderer.count.load() > 20; }));
  server.pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.resume();
  const size_t resumed = renderer.count.load();
  ASSERT_TRUE(waitFor([&] { return renderer.count.load() > resumed + 40; }));
  live->stop();

  // Every step a whole number of periods, at least one; the largest over many.
  uint64_t largest = 0;
  for (size_t i = 1; i < renderer.count.load(); ++i) {
    const uint64_t step = renderer.frames[i].load() - renderer.frames[i - 1].load();
    EXPECT_EQ(step % kServerPeriod, 0u) << "call " << i;
    EXPECT_GE(step, kServerPeriod) << "call " << i;
    largest = std::max(largest, step);
  }
  EXPECT_GT(largest, 10u * kServerPeriod);
  EXPECT_GE(live->xruns(), 1u);
}

// Something another program does while the stream runs, and whether the engine must hear of it.
struct RunningChangeCase {
  std::string name;
  // Before the stream starts: another client to take part, if any.
  std::function<std::unique_ptr<TestInterface>()> prepare;
  // Receives the extra client by reference, so a change can create one that lives on in the test
  // body or destroy the prepared one.
  std::function<void(TestInterface& interface, std::unique_ptr<TestInterface>& extra)> change;
  bool reported;
};
void PrintTo(const RunningChangeCase& c, std::ostream* out) { *out << c.name; }

class JackRunningChangeTest : public JackLiveTest, public ::testing::WithParamInterface<RunningChangeCase> {};

TEST_P(JackRunningChangeTest, RaisesTheHandlerOnlyForRealChanges) {
  // A case given nullptr holds an empty function, which tests false, so no extra client is made.
  std::unique_ptr<TestInterface> extra = GetParam().prepare ? GetParam().prepare() : nullptr;
  ASSERT_TRUE(!extra || extra->ready());
  // The extra client is already present when the stream starts, so only what change() does can be
  // reported.
  startRouted();
  GetParam().change(*interface, extra);
  if (GetParam().reported) {
    EXPECT_TRUE(waitFor([&] { return changes.load() > 0; }));
  }
  // Slept through in both outcomes: it exposes an unwanted report where none is expected, and a
  // second one where exactly one is.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(changes.load(), GetParam().reported ? 1 : 0);
  // A change in the graph or the period is only reported; unlike the loss of the server, it does
  // not end the stream.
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
