#pragma once
// The live tests' side of a real song-engine program: one request at a time, the device list, a
// recorded start on a device, and waiting for a live run to end. Whatever server the program
// plays on (private jackd, private PipeWire) is the fixture's business.
#include "engine_process.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace ravo::testing {

// `seconds` of song with a tone cue half-way, counted in by one second (four beats at 240).
inline SessionSpec countedInSong(int64_t seconds) {
  SessionSpec song;
  song.frames = song.dryFrames = seconds * 48'000;
  song.plan = Json{{"schema", 1},
                   {"tone_count", 2},
                   {"bpm", 240},
                   {"cues", Json::array({{{"frame", 0}, {"slot", 0}}, {{"frame", song.frames / 2}, {"slot", 1}}})}};
  song.tones = {SnapshotEdits{}, SnapshotEdits{{{"Output Gain", 0.5f}}, {}}};
  return song;
}

// A recorded run on `device`: its second input into the chain, the mix to its first two outputs,
// four beats counted in.
inline Json liveStartRequest(const Json& device) {
  return Json{{"action", "start"},        {"enable_hardware_audio", true}, {"device", device["id"]},
              {"device_uid", device["uid"]}, {"input_channel", 1},          {"output_channels", {0, 1}},
              {"count_in_beats", 4},      {"record", true}};
}

class LiveSessionClient {
protected:
  // Preparing renders nothing but may still be slow on a busy machine.
  static constexpr std::chrono::milliseconds kReplyDeadline{60'000};
  static constexpr std::chrono::milliseconds kStatusPoll{100};

  Json send(Json request) {
    request["id"] = ++lastId_;
    EXPECT_TRUE(engine->writeLine(request.dump()));
    auto line = engine->readLine(kReplyDeadline);
    EXPECT_TRUE(line.has_value()) << "no reply to " << request.dump();
    return line ? Json::parse(*line) : Json();
  }
  Json status() { return send({{"action", "status"}})["result"]; }

  Json devices() {
    Json reply = send({{"action", "devices"}});
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    return reply["result"]["devices"];
  }

  // The record named `name` in `listed`, or null.
  static Json deviceNamed(const Json& listed, const std::string& name) {
    for (const Json& device : listed) {
      if (device["name"] == name) return device;
    }
    return nullptr;
  }

  // Makes a session below `root` and prepares it; the session's identifier, empty on failure.
  std::string prepareSong(const std::string& root, const SessionSpec& song) {
    const std::string session = makeSession(root, song);
    Json reply = send({{"action", "prepare"}, {"session", session}});
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    return reply["ok"] == true ? session : std::string();
  }

  // Polls the status until the live run has ended, or `limit` has passed.
  Json waitForEnd(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json state = status();
    while (state["hardware_audio_started"].get<bool>() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kStatusPoll);
      state = status();
    }
    return state;
  }

  // Asks the program to shut down and waits for it.
  void shutDown() {
    if (!engine) return;
    engine->writeLine(R"({"id":99,"action":"shutdown"})");
    engine->waitExit();
    engine.reset();
  }

  std::unique_ptr<EngineProcess> engine;

private:
  int lastId_ = 10;
};

}  // namespace ravo::testing
