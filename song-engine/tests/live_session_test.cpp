// The song engine playing live through the real program on a private JACK server (the dummy
// driver keeps real-time pace without sound hardware): the inventory, a recorded song that ends
// by itself, a server that dies mid-run, and a server at 44.1 kHz. Where the build allows, the
// program runs with the real-time guard loaded, which counts allocations and locks made on JACK's
// process thread.
#include "jack_test_interface.h"
#include "jack_test_server.h"
#include "live_session_client.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace ravo::testing {
namespace {

using platform::testing::PrivateJackServer;
using platform::testing::TestInterface;

constexpr const char* kStoppedMessage = "Playback stopped. Hardware audio is off.";
constexpr const char* kStalledMessage = "Audio device stopped delivering frames.";
constexpr const char* kChangedMessage = "Audio device changed. Prepare the session before restarting.";

class LiveSession : public ::testing::Test, protected LiveSessionClient {
protected:
  void startEverything(uint32_t rate = 48'000) {
    ASSERT_TRUE(server.start(rate));
    ASSERT_NO_FATAL_FAILURE(startEngine());
  }

  void startEngine() {
#ifdef RAVO_REALTIME_GUARD
    setenv("LD_PRELOAD", RAVO_REALTIME_GUARD, 1);
    setenv("RAVO_REALTIME_GUARD_REPORT", guardReport().c_str(), 1);
#endif
    engine = std::make_unique<EngineProcess>(SONG_ENGINE_PATH, std::vector<std::string>{folder.path()});
    unsetenv("LD_PRELOAD");
    ASSERT_TRUE(engine->readLine().has_value());
  }

  void TearDown() override {
    shutDown();
    server.stop();
  }

  // The device record of the server's own interface ("system").
  Json systemDevice() {
    Json device = deviceNamed(devices(), "system");
    EXPECT_TRUE(device.is_object()) << "no system device";
    return device;
  }

  void prepare(const SessionSpec& song) {
    session = prepareSong(folder.path(), song);
    ASSERT_FALSE(session.empty());
  }

  std::string guardReport() const { return folder.path() + "/realtime-guard.txt"; }
  std::map<std::string, unsigned long> guardCounts() const {
    std::map<std::string, unsigned long> counts;
    std::ifstream in(guardReport());
    std::string key;
    unsigned long value = 0;
    while (in >> key >> value) counts[key] = value;
    return counts;
  }

  // The ports the engine's guitar input is connected from, read from the server by a client of the test's.
  std::vector<std::string> connectionsOf(const std::string& port) {
    jack_client_t* client = jack_client_open("live-session-probe", JackNoStartServer, nullptr);
    std::vector<std::string> names;
    if (client == nullptr) return names;
    if (jack_port_t* p = jack_port_by_name(client, port.c_str())) {
      if (const char** connected = jack_port_get_all_connections(client, p)) {
        for (const char** c = connected; *c; ++c) names.emplace_back(*c);
        jack_free(connected);
      }
    }
    jack_client_close(client);
    return names;
  }

  TemporaryFolder folder;
  PrivateJackServer server;
  std::string session;
};

TEST_F(LiveSession, DevicesListsTheServersInterfaceWithItsPortNames) {
  ASSERT_NO_FATAL_FAILURE(startEverything());
  Json device = systemDevice();
  EXPECT_EQ(device["inputs"], 2);
  EXPECT_EQ(device["outputs"], 2);
  EXPECT_EQ(device["input_names"], Json({"capture_1", "capture_2"}));
  EXPECT_EQ(device["output_names"], Json({"playback_1", "playback_2"}));
  EXPECT_EQ(device["sample_rate"], 48000.0);
  EXPECT_TRUE(device["alive"].get<bool>());
  EXPECT_TRUE(device["routing_supported"].get<bool>()) << device.dump();
  EXPECT_FALSE(device["uid"].get<std::string>().empty());
}

TEST_F(LiveSession, ARecordedSongPlaysToItsEndAndItsTakeIsComplete) {
  ASSERT_NO_FATAL_FAILURE(startEverything());
  prepare(countedInSong(2));
  Json device = systemDevice();
  Json reply = send(liveStartRequest(device));
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["result"]["message"], "Live song playback and guitar monitoring are active.");
  EXPECT_EQ(reply["result"]["routing"]["input_sample_rate"], 48000.0);

  // The route as the server holds it: the guitar channel feeds both engine inputs.
  const auto guitar = connectionsOf("system:capture_2");
  EXPECT_EQ(guitar.size(), 2u);
  for (const auto& port : guitar) EXPECT_NE(port.find("guitar_in_"), std::string::npos) << port;
  EXPECT_EQ(connectionsOf("system:playback_1").size(), 1u);

  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Json tone = send({{"action", "tone"}, {"slot", 1}});
  EXPECT_TRUE(tone["ok"].get<bool>()) << tone.dump();

  Json state = waitForEnd(std::chrono::seconds(20));
  EXPECT_FALSE(state["hardware_audio_started"].get<bool>());
  EXPECT_EQ(state["message"], kStoppedMessage);
  const Json& take = state["take"];
  EXPECT_TRUE(take["complete"].get<bool>()) << take.dump();
  EXPECT_EQ(take["frames"], Json({144'000, 144'000, 144'000, 144'000}));
  EXPECT_EQ(take["first_frames"], Json({0, 0, 0, 0}));
  ASSERT_EQ(take["events"].size(), 1u);
  EXPECT_EQ(take["events"][0]["slot"], 1);
  EXPECT_GT(take["events"][0]["frame"].get<int64_t>(), 0);
  // The route goes with the engine's client when the song is let go.
  ASSERT_TRUE(send({{"action", "prepare"}, {"session", session}})["ok"].get<bool>());
  EXPECT_TRUE(connectionsOf("system:capture_2").empty());

#ifdef RAVO_REALTIME_GUARD
  shutDown();  // the guard writes its counts as the program exits
  auto counts = guardCounts();
  EXPECT_GT(counts["callbacks"], 100u) << "the guard saw no process callbacks";
  EXPECT_EQ(counts["allocations"], 0u) << "the render thread allocated or freed memory";
  EXPECT_EQ(counts["locks"], 0u) << "the render thread took a lock";
#endif
}

// A desktop's ordinary company: a media player already playing to the speakers the song is
// routed to, and a headset that another program brings and takes away mid-run. The run starts,
// plays to its end and finishes its take; once it has stopped, its route is gone from the device.
TEST_F(LiveSession, OtherProgramsOnTheDeviceAndADeviceComingAndGoingLeaveTheRunPlaying) {
  ASSERT_NO_FATAL_FAILURE(startEverything());
  prepare(countedInSong(2));
  TestInterface player("Media Player", TestInterface::Ports::plain);
  ASSERT_TRUE(player.ready());
  for (size_t channel = 0; channel < 2; ++channel) {
    const std::string speaker = "system:playback_" + std::to_string(channel + 1);
    ASSERT_EQ(jack_connect(player.client(), player.capture(channel).c_str(), speaker.c_str()), 0);
  }
  Json reply = send(liveStartRequest(systemDevice()));
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();

  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto headset = std::make_unique<TestInterface>("Headset");
  ASSERT_TRUE(headset->ready());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  headset.reset();

  Json state = waitForEnd(std::chrono::seconds(20));
  EXPECT_EQ(state["message"], kStoppedMessage);
  EXPECT_TRUE(state["take"]["complete"].get<bool>()) << state["take"].dump();
  EXPECT_TRUE(connectionsOf("system:capture_2").empty());
  EXPECT_EQ(connectionsOf("system:playback_1"), std::vector<std::string>{player.capture(0)});
}

TEST_F(LiveSession, AServerThatDiesMidRunEndsItAndTheSongMustBePreparedAgain) {
  ASSERT_NO_FATAL_FAILURE(startEverything());
  prepare(countedInSong(2));
  Json device = systemDevice();
  ASSERT_TRUE(send(liveStartRequest(device))["ok"].get<bool>());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.kill();

  Json state = waitForEnd(std::chrono::seconds(10));
  EXPECT_FALSE(state["hardware_audio_started"].get<bool>());
  const std::string message = state["message"];
  EXPECT_TRUE(message == kStalledMessage || message == kChangedMessage) << message;
  EXPECT_FALSE(state["take"]["complete"].get<bool>()) << state["take"].dump();

  ASSERT_TRUE(server.start(48'000));  // the same server name again
  Json again = send(liveStartRequest(systemDevice()));
  EXPECT_EQ(again.value("error", ""), "Prepare the session again before hardware playback.");
}

// Ending the program mid-run, by "shutdown" or by closing its input, stops the device, lets go of
// the route and finishes the take before the program exits.
TEST_F(LiveSession, EndingTheProgramMidRunFinishesTheTake) {
  ASSERT_TRUE(server.start());
  for (const bool byShutdown : {true, false}) {
    SCOPED_TRACE(byShutdown ? "shutdown" : "end of input");
    ASSERT_NO_FATAL_FAILURE(startEngine());
    prepare(countedInSong(2));
    ASSERT_TRUE(send(liveStartRequest(systemDevice()))["ok"].get<bool>());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (byShutdown) {
      engine->writeLine(R"({"id":98,"action":"shutdown"})");
      auto reply = engine->readLine();
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(Json::parse(*reply)["result"], (Json{{"closed", true}}));
    } else {
      engine->closeInput();
    }
    EXPECT_EQ(engine->waitExit(), 0);
    engine.reset();
    EXPECT_TRUE(connectionsOf("system:capture_2").empty());

    const auto takes = std::filesystem::path(folder.path()) / session / "takes";
    std::vector<Json> records;
    for (const auto& entry : std::filesystem::directory_iterator(takes)) {
      std::ifstream in(entry.path() / "take.json");
      records.push_back(Json::parse(in));
    }
    ASSERT_EQ(records.size(), 1u);
    const Json& take = records.front();
    EXPECT_TRUE(take["complete"].get<bool>()) << take.dump();
    const int64_t frames = take["frames"][0];
    EXPECT_GT(frames, 0);
    EXPECT_EQ(take["frames"], Json({frames, frames, frames, frames}));
  }
}

// A hung server calls nobody back: only the watchdog can tell that the frames stopped coming.
TEST_F(LiveSession, AServerThatHangsIsFoundByTheWatchdog) {
  ASSERT_NO_FATAL_FAILURE(startEverything());
  prepare(countedInSong(2));
  Json request = liveStartRequest(systemDevice());
  ASSERT_TRUE(send(request)["ok"].get<bool>());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.pause();
  Json state = waitForEnd(std::chrono::seconds(10));
  EXPECT_EQ(state["message"], kStalledMessage);
  EXPECT_EQ(state["take"]["error"], kStalledMessage);

  // Letting go of the client cannot wait for a server that never answers.
  engine->writeLine(R"({"id":97,"action":"shutdown"})");
  EXPECT_TRUE(engine->readLine(std::chrono::milliseconds(5'000)).has_value());
  EXPECT_TRUE(engine->waitExit(std::chrono::milliseconds(5'000)).has_value());
  engine.reset();
  // The server would wait a long time for the clients the engine had to abandon.
  server.kill();
}

TEST_F(LiveSession, AServerAt44kPlaysTheSongThroughTheRateConverters) {
  ASSERT_NO_FATAL_FAILURE(startEverything(44'100));
  prepare(countedInSong(2));
  Json device = systemDevice();
  EXPECT_EQ(device["sample_rate"], 44100.0);
  Json request = liveStartRequest(device);
  request["count_in_beats"] = 0;
  Json reply = send(request);
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["result"]["routing"]["input_sample_rate"], 44100.0);
  EXPECT_EQ(reply["result"]["routing"]["output_sample_rate"], 44100.0);
  EXPECT_EQ(reply["result"]["routing"]["engine_sample_rate"], 48000);
  Json state = waitForEnd(std::chrono::seconds(15));
  EXPECT_EQ(state["message"], kStoppedMessage);
  EXPECT_TRUE(state["take"]["complete"].get<bool>()) << state["take"].dump();
  EXPECT_EQ(state["take"]["frames"], Json({96'000, 96'000, 96'000, 96'000}));
}

}  // namespace
}  // namespace ravo::testing
