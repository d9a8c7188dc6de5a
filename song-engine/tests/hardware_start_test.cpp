// The hardware start, its watchdog and the configuration-change observer, on a simulated device
// with the real graph, plug-in and kernel in this process. The test's thread plays the device's
// real-time thread (`cycle`), and a test clock makes the watchdog's two seconds pass at will.
#include "clock_stage.h"
#include "engine_process.h"
#include "session_fixture.h"
#include "song_host.h"

#include "ravo/platform/simulated_live_device.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ravo::song {
namespace {

using namespace platform;
using testing::makeSession;
using testing::SessionSpec;
using testing::TemporaryFolder;

constexpr AudioObjectId kDeviceId = 41;
constexpr const char* kDeviceUid = "sim-interface-uid";
constexpr const char* kSelectMessage = "Scan and select an available Mac audio interface, then explicitly start audio.";
constexpr const char* kStalledMessage = "Audio device stopped delivering frames.";
constexpr const char* kLiveMessage = "Live song playback and guitar monitoring are active.";
constexpr const char* kStoppedMessage = "Playback stopped. Hardware audio is off.";

// The speakers have no input and come first, so the interface is entry 1 of the device list. Its
// four outputs leave room for routes that skip the first pair.
SimulatedMachine interfaceMachine() {
  SimulatedDevice device;
  device.id = kDeviceId;
  device.name = "Sim Interface";
  device.uid = kDeviceUid;
  device.inputBuffers = {2};
  device.outputBuffers = {4};
  SimulatedDevice speakers;
  speakers.id = 3;
  speakers.name = "Speakers";
  speakers.uid = "speakers";
  speakers.outputBuffers = {2};
  return SimulatedMachine{.devices = {speakers, device}};
}

// A request that succeeds as it stands once a song is prepared; tests change parts of it. Channels
// count from 0, so this takes the interface's second input and plays to its last two outputs.
Json startRequest() {
  return Json{{"action", "start"},        {"id", 9},          {"enable_hardware_audio", true},
              {"device", kDeviceId},      {"device_uid", kDeviceUid}, {"input_channel", 1},
              {"output_channels", {2, 3}}};
}

// The test's thread does the driving: call and tick run the loop, device().cycle plays a period,
// and clock moves when a test adds to it. A typical test prepares a song, sends a start, drives
// these and reads the outcome through status.
class HardwareStart : public ::testing::Test {
protected:
  HardwareStart() : registry(RAVO_COMPONENTS_DIR), backend(interfaceMachine(), SimulatedStream{}) {
    registerClockStage(registry);
  }

  void SetUp() override { makeHost(); }

  // The old host goes before the new one is built on the same folder, loop and backend. The clock
  // lambda reads the member at each call, so adding to clock takes effect without setting it
  // again. Tests call this again to get a host with no prepared song.
  void makeHost() {
    host.reset();
    host = std::make_unique<SongHost>(folder.path(), loop, backend, registry);
    host->setClock([this] { return clock; });
  }

  Json call(Json request) {
    std::optional<Json> reply;
    // The lambda captures nothing: it is a temporary, and a suspended coroutine would be left with
    // dangling captures. The host and the reply are passed by reference, while the request is
    // moved into the coroutine's own frame.
    spawn([](SongHost& h, Json r, std::optional<Json>& into) -> Task<void> {
      into = co_await h.handle(std::move(r));
    }(*host, std::move(request), reply));
    // 6,000 turns of 5 ms allow about 30 seconds; without a reply the test fails and gets a null
    // value.
    for (int i = 0; i < 6000 && !reply; ++i) loop.runFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Json());
  }
  Json status() { return call({{"action", "status"}, {"id", 2}})["result"]; }
  // A reply without an error yields a text of its own, so a mismatch shows that the request
  // unexpectedly succeeded.
  std::string errorOf(const Json& reply) { return reply.value("error", std::string("(succeeded)")); }

  void prepare(const SessionSpec& spec = {}) {
    session = makeSession(folder.path(), spec);
    Json reply = call({{"action", "prepare"}, {"id", 1}, {"session", session}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  }

  // Lets at least one watchdog tick run.
  void tick() { loop.runFor(std::chrono::milliseconds(45)); }

  // Valid once a start has got as far as opening a device; before that lastDevice is null.
  SimulatedLiveDevice& device() { return *backend.lastDevice(); }

  // Plays periods until the kernel has counted `frames` elapsed frames, ticking the watchdog
  // every so often as the main thread would.
  void playUntil(int64_t frames, uint32_t period = 256) {
    // The count is read through a status request before each period, so it can pass the target by
    // part of a period: aiming at 12,000 in steps of 256 ends at 12,032. A cycle that returns
    // false ends the loop, and the cap of 100,000 turns keeps a stuck count from hanging the test.
    for (int i = 0; rv_elapsedOf() < frames && i < 100'000; ++i) {
      if (!device().cycle(period)) break;
      if (i % 16 == 0) loop.runFor(std::chrono::milliseconds(21));
    }
  }
  int64_t rv_elapsedOf() { return status()["elapsed_frame"].get<int64_t>(); }

  TemporaryFolder folder;
  ComponentRegistry registry;
  SimulatedAudioBackend backend;
  RunLoop loop;
  RunLoop::Clock::time_point clock = RunLoop::Clock::now();
  // Declared after what it refers to, so it is destroyed before the loop, the backend, the
  // registry and the folder.
  std::unique_ptr<SongHost> host;
  std::string session;
};

TEST_F(HardwareStart, DevicesActionListsTheInventory) {
  Json reply = call({{"action", "devices"}, {"id", 4}});
  ASSERT_TRUE(reply["ok"].get<bool>());
  const Json& list = reply["result"]["devices"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["uid"], kDeviceUid);
  EXPECT_EQ(list[1]["outputs"], 4);
  EXPECT_EQ(list[0]["routing_reason"], "No guitar input. Combine with an input device in Audio MIDI Setup.");

  // The same host has to answer from the new machine, so a device list kept from the first request
  // would fail here.
  SimulatedMachine unreadable;
  unreadable.listSizeStatus = -1;
  backend.setMachine(unreadable);
  EXPECT_EQ(errorOf(call({{"action", "devices"}, {"id", 4}})), "Cannot enumerate Mac audio devices.");
}

// Refusals before the graph is touched: a new start after them still works.
struct EarlyRefusal {
  const char* name;
  std::function<void(Json&)> edit;
  const char* message;
};

TEST_F(HardwareStart, RefusalsBeforeTheDeviceIsTouchedLeaveTheSongStartable) {
  // 4294967296 is 2^32, one past the largest 32-bit id, and input 2 is one past the interface's
  // last channel. The speakers case sends their own uid too, so it fails for the missing input and
  // not for a changed uid.
  const std::vector<EarlyRefusal> cases = {
      {"not enabled", [](Json& r) { r.erase("enable_hardware_audio"); }, kSelectMessage},
      {"enabled as a string", [](Json& r) { r["enable_hardware_audio"] = "true"; }, kSelectMessage},
      {"fractional device", [](Json& r) { r["device"] = 3.5; }, kSelectMessage},
      {"negative device", [](Json& r) { r["device"] = -1; }, kSelectMessage},
      {"device above 32 bits", [](Json& r) { r["device"] = 4294967296.0; }, kSelectMessage},
      {"device as a string", [](Json& r) { r["device"] = "41"; }, kSelectMessage},
      {"device not in the scan", [](Json& r) { r["device"] = 42; }, kSelectMessage},
      {"uid changed", [](Json& r) { r["device_uid"] = "other"; },
       "The selected device changed. Scan interfaces and select it again."},
      {"output-only device", [](Json& r) { r["device"] = 3; r["device_uid"] = "speakers"; },
       "No guitar input. Combine with an input device in Audio MIDI Setup."},
      {"input out of range", [](Json& r) { r["input_channel"] = 2; },
       "Selected guitar input is unavailable. Scan interfaces again."},
      {"three outputs", [](Json& r) { r["output_channels"] = {0, 1, 2}; },
       "Select one mono output or two stereo outputs."},
      {"bad count-in", [](Json& r) { r["count_in_beats"] = 3; }, "Invalid count-in."},
  };
  prepare();
  for (const auto& c : cases) {
    Json request = startRequest();
    c.edit(request);
    EXPECT_EQ(errorOf(call(request)), c.message) << c.name;
    EXPECT_FALSE(status()["hardware_audio_started"].get<bool>()) << c.name;
  }
  EXPECT_EQ(backend.lastDevice(), nullptr) << "no device is opened before the route is checked";
  // The unedited request works on the song prepared before the loop, so none of the refusals used
  // it up.
  Json reply = call(startRequest());
  EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
}

TEST_F(HardwareStart, StartWithoutAPreparedSongAsksForOne) {
  EXPECT_EQ(errorOf(call(startRequest())), "Prepare a song first.");
}

// Failures at the device: the graph has left offline rendering, so the song must be prepared again.
struct DeviceFailure {
  const char* name;
  std::function<void(SimulatedStream&)> script;
  std::string message;
};

TEST_F(HardwareStart, DeviceFailuresEndTheStartAndNeedANewPrepare) {
  const std::string refused = "The audio driver rejected this channel route (-50). Choose another route and prepare again.";
  // For input 1 and outputs 2 and 3 the maps should be {1, 1} and {-1, -1, 0, 1}. The last two map
  // cases let the driver accept the map and keep another: {0, 0} names the wrong input, and {-1,
  // -1, 0} matches as far as it goes but lacks the last entry.
  const std::vector<DeviceFailure> cases = {
      {"input selection refused", [](SimulatedStream& s) { s.input.selectStatus = -1; },
       "Could not select that audio interface. Prepare the session again."},
      {"output selection refused", [](SimulatedStream& s) { s.output.selectStatus = -1; },
       "Could not select that audio interface. Prepare the session again."},
      {"input format unreadable", [](SimulatedStream& s) { s.input.formatStatus = -1; },
       "Audio device format is unavailable. Check its driver and input permission."},
      {"output rate not finite", [](SimulatedStream& s) { s.output.rate = std::nan(""); },
       "Audio device format is unavailable. Check its driver and input permission."},
      {"input rate zero", [](SimulatedStream& s) { s.input.rate = 0; },
       "Audio device format is unavailable. Check its driver and input permission."},
      {"input map refused", [](SimulatedStream& s) { s.input.driver.setStatus = -50; }, refused},
      {"output map refused", [](SimulatedStream& s) { s.output.driver.setStatus = -50; }, refused},
      {"input map altered", [](SimulatedStream& s) { s.input.driver.keptMap = std::vector<int32_t>{0, 0}; },
       "The audio driver did not retain the selected channel route. Playback was not started."},
      {"output map shortened", [](SimulatedStream& s) { s.output.driver.keptMap = std::vector<int32_t>{-1, -1, 0}; },
       "The audio driver did not retain the selected channel route. Playback was not started."},
      {"engine start fails", [](SimulatedStream& s) { s.startError = "The device is busy."; }, "The device is busy."},
  };
  for (const auto& c : cases) {
    SimulatedStream stream;
    c.script(stream);
    backend.setStream(stream);
    makeHost();
    prepare();
    EXPECT_EQ(errorOf(call(startRequest())), c.message) << c.name;
    Json state = status();
    EXPECT_FALSE(state["hardware_audio_started"].get<bool>()) << c.name;
    EXPECT_FALSE(state["running"].get<bool>()) << c.name;
    // With a healthy stream back in place, the second refusal comes from the missing prepare and
    // not from the device.
    backend.setStream({});
    EXPECT_EQ(errorOf(call(startRequest())), "Prepare the session again before hardware playback.") << c.name;
  }
}

// Asking for a take shows that it is closed with the start's own error, and that the route settled
// before the failure stays in the status.
TEST_F(HardwareStart, AFailedEngineStartFinishesTheTakeIncompleteAndKeepsTheRouting) {
  SimulatedStream stream;
  stream.startError = "The device is busy.";
  backend.setStream(stream);
  makeHost();
  prepare();
  Json request = startRequest();
  request["record"] = true;
  EXPECT_EQ(errorOf(call(request)), "The device is busy.");
  Json state = status();
  ASSERT_TRUE(state["take"].is_object());
  EXPECT_FALSE(state["take"]["complete"].get<bool>());
  EXPECT_EQ(state["take"]["error"], "The device is busy.");
  EXPECT_EQ(state["routing"]["device_uid"], kDeviceUid);
}

TEST_F(HardwareStart, RoutingRecordReportsBothDeviceRatesAndTheEngineRate) {
  SimulatedStream stream;
  // The two rates differ from each other and from the engine's 48,000, so a swapped field would
  // show.
  stream.input.rate = 44'100;
  stream.output.rate = 96'000;
  backend.setStream(stream);
  makeHost();
  prepare();
  Json reply = call(startRequest());
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  const Json& routing = reply["result"]["routing"];
  EXPECT_EQ(routing, (Json{{"device_uid", kDeviceUid},
                           {"device_name", "Sim Interface"},
                           {"input_channel", 1},
                           {"output_channels", {2, 3}},
                           {"input_sample_rate", 44100.0},
                           {"output_sample_rate", 96000.0},
                           {"engine_sample_rate", 48000}}));
  EXPECT_EQ(reply["result"]["message"], kLiveMessage);
  EXPECT_TRUE(reply["result"]["hardware_audio_started"].get<bool>());
  EXPECT_EQ(device().selectedDevice(AudioScope::input), kDeviceId);
  EXPECT_EQ(device().selectedDevice(AudioScope::output), kDeviceId);

  // 96 kHz periods of 512 frames are 256 frames of the song each: once the converters have
  // filled, the song advances at exactly that pace.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(device().cycle(512));
  // The first 40 periods let the converters fill and are left out of the measurement. The next 400
  // should add 102,400 frames, give or take one 256-frame step.
  const int64_t settled = status()["elapsed_frame"].get<int64_t>();
  EXPECT_GE(settled, 40 * 256);
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(device().cycle(512));
  EXPECT_NEAR(double(status()["elapsed_frame"].get<int64_t>() - settled), 400 * 256.0, 256.0);
}

TEST_F(HardwareStart, StreamsOpenWithTheRouteChannelsAndTheMapsLandOnTheirElements) {
  struct Case {
    Json outputs;
    uint32_t channels;
    std::vector<int32_t> outputMap;
  };
  // A map has an entry per device output holding the stream channel that feeds it, or -1 for none.
  // Mono to output 1 gives {-1, 0, -1, -1}; the pair {3, 2} sends channel 0 to output 3 and
  // channel 1 to output 2, hence {-1, -1, 1, 0}.
  for (const Case& c : {Case{{1}, 1, {-1, 0, -1, -1}}, Case{{3, 2}, 2, {-1, -1, 1, 0}}}) {
    makeHost();
    prepare();
    Json request = startRequest();
    request["output_channels"] = c.outputs;
    ASSERT_TRUE(call(request)["ok"].get<bool>()) << c.outputs;
    EXPECT_EQ(device().openedInputChannels(), 2u) << "the input stream is always stereo";
    EXPECT_EQ(device().openedOutputChannels(), c.channels) << c.outputs;
    std::vector<int32_t> inputMap(2), outputMap(4);
    // Sizes are in bytes, four per entry: 8 for the two input entries, 16 for the four outputs.
    uint32_t bytes = 8;
    ASSERT_EQ(device().inputUnit().channelMap(AudioScope::output, kInputElement, inputMap, bytes), kNoErr);
    EXPECT_EQ(inputMap, (std::vector<int32_t>{1, 1}));
    bytes = 16;
    ASSERT_EQ(device().outputUnit().channelMap(AudioScope::input, kOutputElement, outputMap, bytes), kNoErr);
    EXPECT_EQ(outputMap, c.outputMap);
  }
}

// The monitor level scales what the guitarist hears; the mix of a silent-guitar song is the
// backing track alone, so the output level follows the monitor level directly.
TEST_F(HardwareStart, MonitorLevelDefaultsToATenthAndIsClampedByTheKernel) {
  // A new host and a newly prepared song make the runs start alike, so their peaks differ by the
  // level alone. Twenty periods cover 5,120 device frames.
  auto outputPeak = [&](std::optional<Json> level) {
    makeHost();
    prepare();
    Json request = startRequest();
    if (level) request["monitor_level"] = *level;
    EXPECT_TRUE(call(request)["ok"].get<bool>());
    float peak = 0;
    for (int i = 0; i < 20; ++i) {
      device().cycle(256);
      for (const auto& channel : device().lastOutput()) {
        for (size_t f = 0; f < 256; ++f) peak = std::max(peak, std::fabs(channel[f]));
      }
    }
    return peak;
  };
  const float absent = outputPeak(std::nullopt);
  // Silence would let the equality checks below pass at zero and make the ratio meaningless, so
  // the test stops here without a signal.
  ASSERT_GT(absent, 0.0f);
  EXPECT_FLOAT_EQ(outputPeak(Json("loud")), absent);
  EXPECT_FLOAT_EQ(outputPeak(Json(0.1)), absent);
  const float clamped = outputPeak(Json(3));
  // 0.5 over the default 0.1 is the expected factor of 5; an unclamped 3 would give 30.
  EXPECT_NEAR(clamped / absent, 5.0f, 0.01f) << "3 reaches the kernel, which holds it at 0.5";
  EXPECT_FLOAT_EQ(outputPeak(Json(0.5)), clamped);
}

TEST_F(HardwareStart, AStallOfJustOverTwoSecondsEndsTheRun) {
  prepare();
  Json request = startRequest();
  request["record"] = true;
  ASSERT_TRUE(call(request)["ok"].get<bool>());
  // One period and a tick let the watchdog see progress at the unmoved clock, so the two seconds
  // count from a known point.
  device().cycle(256);
  tick();
  clock += std::chrono::seconds(2);
  tick();
  EXPECT_TRUE(status()["hardware_audio_started"].get<bool>()) << "exactly two seconds is not a stall";
  clock += std::chrono::milliseconds(1);
  tick();
  Json state = status();
  EXPECT_FALSE(state["hardware_audio_started"].get<bool>());
  EXPECT_EQ(state["message"], kStalledMessage);
  EXPECT_FALSE(state["take"]["complete"].get<bool>());
  EXPECT_EQ(state["take"]["error"], kStalledMessage);
  EXPECT_EQ(errorOf(call(startRequest())), "Prepare the session again before hardware playback.");
}

// The clock is left alone, so the end comes from the device no longer running and not from the
// two-second limit.
TEST_F(HardwareStart, ADeviceThatStopsByItselfEndsTheRun) {
  prepare();
  ASSERT_TRUE(call(startRequest())["ok"].get<bool>());
  device().cycle(256);
  device().halt();
  tick();
  EXPECT_EQ(status()["message"], kStalledMessage);
  EXPECT_FALSE(status()["running"].get<bool>());
}

TEST_F(HardwareStart, AConfigurationChangeMidTakeMarksItIncomplete) {
  prepare();
  Json request = startRequest();
  request["record"] = true;
  ASSERT_TRUE(call(request)["ok"].get<bool>());
  for (int i = 0; i < 10; ++i) device().cycle(256);
  device().raiseConfigurationChange();
  tick();
  Json state = status();
  EXPECT_FALSE(state["hardware_audio_started"].get<bool>());
  EXPECT_EQ(state["message"], "Audio device changed. Prepare the session before restarting.");
  EXPECT_EQ(state["take"]["error"], "Audio device configuration changed; take marked incomplete.");
}

TEST_F(HardwareStart, AConfigurationChangeAfterStopChangesNothing) {
  prepare();
  ASSERT_TRUE(call(startRequest())["ok"].get<bool>());
  // The reference is taken while the run is live and used after the stop, so the device object has
  // to outlast the run.
  SimulatedLiveDevice& live = device();
  EXPECT_TRUE(call({{"action", "stop"}, {"id", 5}})["ok"].get<bool>());
  live.raiseConfigurationChange();
  tick();
  Json state = status();
  EXPECT_EQ(state["message"], kStoppedMessage);
  EXPECT_TRUE(state["take"].is_null());
}

TEST_F(HardwareStart, ABoundedLoopWithCountInStopsByItselfAtItsPlayedLength) {
  SessionSpec spec;
  spec.frames = 120'000;
  spec.dryFrames = 120'000;
  spec.plan["bpm"] = 120;  // a beat of 24,000 frames: four beats count in 96,000
  prepare(spec);
  Json request = startRequest();
  // The loop is 48,000 frames, so three repeats make 144,000; with the count-in of 96,000 the
  // played length is 240,000.
  request["loop"] = {{"start", 48'000}, {"end", 96'000}, {"repeats", 3}};
  request["count_in_beats"] = 4;
  request["record"] = true;
  ASSERT_TRUE(call(request)["ok"].get<bool>());
  // The remaining 200 frames are less than one period: in steps of 256 this stops at 239,872, and
  // the next period carries the count to 240,128.
  playUntil(239'800);
  tick();
  EXPECT_TRUE(status()["hardware_audio_started"].get<bool>()) << "still inside the last repeat";
  playUntil(240'000);
  tick();
  Json state = status();
  EXPECT_FALSE(state["hardware_audio_started"].get<bool>());
  EXPECT_EQ(state["message"], kStoppedMessage);
  // The device's last period may reach past the end; the take holds the played length exactly.
  EXPECT_GE(state["elapsed_frame"].get<int64_t>(), 240'000);
  EXPECT_LT(state["elapsed_frame"].get<int64_t>(), 240'000 + 256);
  EXPECT_TRUE(state["take"]["complete"].get<bool>()) << state["take"].dump();
  EXPECT_EQ(state["take"]["frames"], Json({240'000, 240'000, 240'000, 240'000}));
}

TEST_F(HardwareStart, ALiveTakeRecordsItsToneRequestsAndFinishesComplete) {
  SessionSpec spec;
  // The plan's single cue asks for slot 0, so a change to slot 1 has to come from the tone
  // request. Two tones are supplied so that slot 1 exists.
  spec.plan = Json{{"schema", 1}, {"tone_count", 2}, {"cues", Json::array({{{"frame", 0}, {"slot", 0}}})}};
  spec.tones = {testing::SnapshotEdits{}, testing::SnapshotEdits{}};
  prepare(spec);
  Json request = startRequest();
  request["record"] = true;
  ASSERT_TRUE(call(request)["ok"].get<bool>());
  // The signal goes to channel 1, the input the request selects. The modulo keeps the sine's
  // argument below 5,000, where a float still resolves the wave.
  device().setInputSignal([](uint64_t frame, int32_t channel) { return channel == 1 ? 0.2f * std::sin(0.05f * static_cast<float>(frame % 100000)) : 0.0f; });
  playUntil(12'000);
  Json tone = call({{"action", "tone"}, {"id", 6}, {"slot", 1}});
  ASSERT_TRUE(tone["ok"].get<bool>()) << tone.dump();
  playUntil(48'000);
  tick();
  Json take = status()["take"];
  EXPECT_TRUE(take["complete"].get<bool>()) << take.dump();
  // 48,000 is not a whole number of 256-frame periods (187.5), so the exact counts show the last
  // block cut at the played length.
  EXPECT_EQ(take["frames"], Json({48'000, 48'000, 48'000, 48'000}));
  EXPECT_EQ(take["first_frames"], Json({0, 0, 0, 0}));
  // The cue planned at frame 0 is not an event; the list holds the tone request, stamped no
  // earlier than the 12,000 frames already played.
  ASSERT_EQ(take["events"].size(), 1u);
  EXPECT_EQ(take["events"][0]["slot"], 1);
  EXPECT_GE(take["events"][0]["frame"].get<int64_t>(), 12'000);
}

}  // namespace
}  // namespace ravo::song
