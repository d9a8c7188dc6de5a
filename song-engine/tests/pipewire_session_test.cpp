// The song engine playing live through the real program on a private PipeWire server, as on a
// desktop where PipeWire serves JACK: the program runs under `pw-jack`, sees the fixture's ALSA
// nodes (on alsa-lib's "null" PCM, timer-driven, no sound hardware) as devices, and a rate forced
// on the server mid-run ends the run with its take marked incomplete.
#include "live_session_client.h"
#include "pipewire_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace ravo::testing {
namespace {

// The duplex device's second input (channel 1 counting from 0) and its first output, and the part of
// the engine's guitar input ports' names that tells them apart.
constexpr const char* kGuitarPort = "Desk Interface:capture_AUX1";
constexpr const char* kLeftMonitorPort = "Desk Interface:playback_FL";
constexpr const char* kEngineGuitarPort = "guitar_in_";

constexpr const char* kNoInputReason = "No guitar input. Combine with an input device in Audio MIDI Setup.";
constexpr const char* kNoOutputReason = "No monitor output. Combine with an output device in Audio MIDI Setup.";
constexpr const char* kLiveMessage = "Live song playback and guitar monitoring are active.";
constexpr const char* kChangedMessage = "Audio device changed. Prepare the session before restarting.";
constexpr const char* kChangedError = "Audio device configuration changed; take marked incomplete.";
constexpr const char* kPrepareAgainMessage = "Prepare the session again before hardware playback.";

// The fixture's clock rate, and the one forced mid-run.
constexpr double kServerRate = 48'000.0;
constexpr int kChangedRate = 44'100;
// Long enough for the count-in to be under way and the route to carry audio; far from the end.
constexpr std::chrono::milliseconds kRunBeforeChange{700};
// The change reaches the engine within a few periods; a loaded machine may take much longer.
constexpr std::chrono::seconds kEndDeadline{10};

class PipeWireSession : public ::testing::Test, protected LiveSessionClient {
protected:
  void SetUp() override {
    if (auto missing = PrivatePipeWire::missingProgram()) {
      GTEST_SKIP() << *missing << " is not installed; scripts/setup installs it";
    }
    ASSERT_TRUE(server.start(kFixtureReadyPorts)) << "the private PipeWire did not come up:\n" << server.log();
    // pw-jack execs the program with PipeWire's libjack first on the library path; the engine
    // inherits the private server's environment from this process.
    engine = std::make_unique<EngineProcess>(*PrivatePipeWire::findProgram(kPipeWireJackWrapper),
                                             std::vector<std::string>{SONG_ENGINE_PATH, folder.path()});
    ASSERT_TRUE(engine->readLine().has_value()) << engine->readAllErrors(std::chrono::milliseconds(1000));
  }

  void TearDown() override {
    shutDown();
    server.stop();
  }

  void prepare(const SessionSpec& song) {
    session = prepareSong(folder.path(), song);
    ASSERT_FALSE(session.empty());
  }

  TemporaryFolder folder;
  PrivatePipeWire server{RAVO_PIPEWIRE_FIXTURE_DIR};
  std::string session;
};

TEST_F(PipeWireSession, DevicesListsEachInterfaceWithTheChannelNamesTheGuitaristKnows) {
  const Json listed = devices();
  SCOPED_TRACE(listed.dump(2));

  const Json box = deviceNamed(listed, kFixtureGuitarBox);
  ASSERT_TRUE(box.is_object());
  EXPECT_EQ(box["uid"], kFixtureGuitarBox);
  EXPECT_EQ(box["inputs"], 2);
  EXPECT_EQ(box["input_names"], Json({"capture_AUX0", "capture_AUX1"}));
  EXPECT_EQ(box["outputs"], 0);
  EXPECT_EQ(box["sample_rate"], kServerRate);
  EXPECT_TRUE(box["alive"].get<bool>());
  // A capture-only node is a JACK client of its own under PipeWire: it cannot carry a route alone.
  EXPECT_FALSE(box["routing_supported"].get<bool>());
  EXPECT_EQ(box["routing_reason"], kNoOutputReason);

  const Json monitors = deviceNamed(listed, kFixtureMonitors);
  ASSERT_TRUE(monitors.is_object());
  EXPECT_EQ(monitors["inputs"], 0);
  EXPECT_EQ(monitors["outputs"], 2);
  // Only the playback ports are physical; the sink's monitor ports are no device channels.
  EXPECT_EQ(monitors["output_names"], Json({"playback_FL", "playback_FR"}));
  EXPECT_EQ(monitors["routing_reason"], kNoInputReason);

  const Json second = deviceNamed(listed, kFixtureSecondInterface);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["input_names"], Json({"capture_MONO"}));

  const Json desk = deviceNamed(listed, kFixtureDeskInterface);
  ASSERT_TRUE(desk.is_object());
  EXPECT_EQ(desk["uid"], kFixtureDeskInterface);
  EXPECT_EQ(desk["input_names"], Json({"capture_AUX0", "capture_AUX1"}));
  EXPECT_EQ(desk["output_names"], Json({"playback_FL", "playback_FR"}));
  EXPECT_EQ(desk["sample_rate"], kServerRate);
  EXPECT_TRUE(desk["routing_supported"].get<bool>()) << desk.dump();
  EXPECT_EQ(desk["routing_reason"], "");

  // The null sink's ports are not physical: no interface a guitarist could plug into.
  EXPECT_TRUE(deviceNamed(listed, kFixtureLoopbackCable).is_null());
  EXPECT_EQ(listed.size(), 4u);
}

TEST_F(PipeWireSession, ARateForcedOnTheServerMidRunEndsItAndMarksTheTakeIncomplete) {
  prepare(countedInSong(3));
  const Json desk = deviceNamed(devices(), kFixtureDeskInterface);
  ASSERT_TRUE(desk.is_object());
  Json reply = send(liveStartRequest(desk));
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["result"]["message"], kLiveMessage);
  EXPECT_EQ(reply["result"]["routing"]["input_sample_rate"], kServerRate);

  // The route as the server holds it: the guitar channel feeds both engine inputs, the mix both
  // monitor outputs.
  const auto guitar = server.connectionsOf(kGuitarPort);
  EXPECT_EQ(guitar.size(), 2u);
  for (const auto& port : guitar) EXPECT_NE(port.find(kEngineGuitarPort), std::string::npos) << port;
  EXPECT_EQ(server.connectionsOf(kLeftMonitorPort).size(), 1u);

  std::this_thread::sleep_for(kRunBeforeChange);
  const Json running = status();
  ASSERT_TRUE(running["hardware_audio_started"].get<bool>()) << "the run ended before the change: " << running.dump();
  // PipeWire's libjack tells its clients of the forced rate with a sample-rate callback, and of the
  // period that changes with it with a buffer-size callback; either ends the run.
  ASSERT_TRUE(server.setRate(kChangedRate)) << server.log();

  Json state = waitForEnd(kEndDeadline);
  EXPECT_FALSE(state["hardware_audio_started"].get<bool>());
  EXPECT_EQ(state["message"], kChangedMessage);
  const Json& take = state["take"];
  EXPECT_FALSE(take["complete"].get<bool>()) << take.dump();
  EXPECT_EQ(take["error"], kChangedError);
  EXPECT_GT(take["frames"][0].get<int64_t>(), 0) << take.dump();

  // The song must be prepared again; preparing lets go of the engine's client, and the route with it.
  EXPECT_EQ(send(liveStartRequest(desk)).value("error", ""), kPrepareAgainMessage);
  Json again = send({{"action", "prepare"}, {"session", session}});
  ASSERT_TRUE(again["ok"].get<bool>()) << again.dump();
  EXPECT_TRUE(server.connectionsOf(kGuitarPort).empty());
  EXPECT_TRUE(server.connectionsOf(kLeftMonitorPort).empty());
}

}  // namespace
}  // namespace ravo::testing
