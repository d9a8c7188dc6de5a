// The companion's microphone through the real service on a private JACK server: listening follows
// a voice input that vanishes and returns, "Stop listening" cancels the wait, and a command
// spoken into the capture port restores the tone in the studio and sends its program change.
#include "jack_test_interface.h"
#include "jack_test_server.h"
#include "service_process.h"
#include "spoken_audio.h"

#include <RtMidi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

namespace ravo::service::testing {
namespace {

using platform::testing::TestInterface;
using namespace std::chrono_literals;

constexpr size_t kMicChannel = 3;  // the interface's "Mic" input, channel 4 to the guitarist
constexpr double kServerRate = 48000.0;
// How often a command is said before the test gives up, and how long after the clip has played
// the companion has to report it (the clip ends in 2 s of room noise already).
constexpr int kSayAttempts = 3;
constexpr auto kAnswerWait = std::chrono::seconds(5);
const Json kVoiceInput{{"uid", platform::testing::kInterfaceName}, {"channel", kMicChannel + 1}};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Speech at the recognizer's 16 kHz brought to the server's 48 kHz by linear interpolation, with
// a quiet room's noise (about -60 dBFS) around it: 1 s before, 2 s after.
std::vector<float> spokenClip(const std::string& text) {
  const voice::testing::Samples speech = voice::testing::speak(text, "en-us", 140);
  const size_t factor = static_cast<size_t>(kServerRate) / voice::testing::kSamplesPerSecond;
  std::vector<float> clip(static_cast<size_t>(kServerRate) * 3 + speech.size() * factor);
  uint32_t noise = 12345;
  for (float& sample : clip) {
    noise = noise * 1664525u + 1013904223u;
    sample = (float(noise >> 8) / float(1u << 24) - 0.5f) * 0.002f;
  }
  const size_t start = static_cast<size_t>(kServerRate);
  for (size_t i = 0; i + 1 < speech.size(); ++i) {
    for (size_t step = 0; step < factor; ++step) {
      const float t = float(step) / float(factor);
      clip[start + i * factor + step] += (float(speech[i]) * (1 - t) + float(speech[i + 1]) * t) / 32768.0f;
    }
  }
  return clip;
}

class CompanionVoice : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(jack.start());  // the service and its engines inherit the server's name
    interface.emplace();
    ASSERT_TRUE(interface->ready());
    service = std::make_unique<ServiceProcess>(
        ServiceProcess::desktopArguments(scratch.path() / "ready.json", scratch.path() / "data", ::getpid()));
    auto ready = service->waitReady(scratch.path() / "ready.json");
    ASSERT_TRUE(ready && ready->contains("url")) << (ready ? ready->dump() : "no ready file");
    client = std::make_unique<ServiceClient>(*ready);
  }
  void TearDown() override {
    service.reset();
    interface.reset();
  }

  Json voice() const { return client->get("companion/state").body.value("voice", Json::object()); }
  bool voiceIs(const char* state) const { return eventually([&] { return voice()["state"] == state; }); }
  void post(const std::string& path, const Json& body = Json::object()) {
    const Reply reply = client->post(path, body);
    ASSERT_EQ(reply.status, 200) << path << ": " << reply.raw;
    ASSERT_FALSE(reply.body.contains("error")) << path << ": " << reply.raw;
  }
  // Listens on the interface's "Mic" and says `text` into it; the command heard, or null when none
  // was heard in time.
  // Listens, then says "<name>, <command>" into the microphone until the companion reports it
  // heard `command`; the last spoken command it reported (null when none). The synthetic clip
  // crosses the dummy server, which on a machine loaded by the sanitizer builds now and then
  // drops a period and garbles a word; like a guitarist whose command was not caught, the test
  // says it once more. A harmful mishearing still shows in what the test checks next.
  Json listenAndSay(const std::string& command) {
    post("companion/voice/input", kVoiceInput);
    post("companion/voice/resume");
    if (!voiceIs("listening")) return nullptr;
    spoken = spokenClip("Riff, " + command);
    Json last;
    for (int attempt = 0; attempt < kSayAttempts; ++attempt) {
      interface->play(kMicChannel, spoken);
      eventually([&] { return !interface->playing(kMicChannel); }, 30s);
      const bool heard = eventually([&] {
        last = client->get("companion/state").body["last_command"];
        return last.is_object() && last.value("spoken", false) && last.value("heard", "") == command;
      }, kAnswerWait);
      if (heard) break;
    }
    return last.is_object() && last.value("spoken", false) ? last : Json(nullptr);
  }
  void studio(const std::string& path, const Json& body = Json::object()) {
    const Reply reply = client->post(path, body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(client->waitJob("studio/state", reply)["state"], "completed");
  }

  platform::testing::PrivateJackServer jack;
  std::vector<float> spoken;  // played by the interface: it outlives it
  std::optional<TestInterface> interface;
  ScratchFolder scratch;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<ServiceClient> client;
};

TEST_F(CompanionVoice, ListeningFollowsTheMicrophoneAwayAndBackAndStopCancelsTheWait) {
  interface->setCaptureLevel(kMicChannel, 0.5f);
  const Reply microphones = client->get("companion/microphones");
  ASSERT_EQ(microphones.status, 200) << microphones.raw;
  EXPECT_EQ(microphones.body["microphone_accessed"], false);
  bool listed = false;
  for (const Json& input : microphones.body["inputs"]) {
    listed = listed || (input["uid"] == platform::testing::kInterfaceName && input["channels"] == 4);
  }
  EXPECT_TRUE(listed) << microphones.raw;
  EXPECT_EQ(microphones.body["voice"]["state"], "off");

  post("companion/voice/input", kVoiceInput);
  EXPECT_EQ(voice()["microphone_accessed"], false) << "choosing the input opens nothing";
  const Reply resume = client->post("companion/voice/resume");
  ASSERT_EQ(resume.status, 200) << resume.raw;
  EXPECT_EQ(resume.body["voice"]["state"], "starting") << resume.raw;
  ASSERT_TRUE(voiceIs("listening")) << voice().dump();
  // The meter: a constant 0.5 is 6 dB under full scale.
  EXPECT_TRUE(eventually([&] { return voice()["level_db"] == -6.0; })) << voice().dump();
  EXPECT_EQ(voice()["microphone_accessed"], true);
  EXPECT_EQ(client->get("studio/voice").body["state"], "listening");

  post("companion/voice/test");
  EXPECT_EQ(client->get("voice").body["state"], "testing");
  post("companion/voice/test/stop");
  EXPECT_EQ(voice()["state"], "listening");

  interface.reset();  // unplugged
  EXPECT_TRUE(voiceIs("reconnecting")) << voice().dump();
  EXPECT_EQ(voice()["level_db"], nullptr);
  interface.emplace();
  ASSERT_TRUE(interface->ready());
  interface->setCaptureLevel(kMicChannel, 0.25f);
  EXPECT_TRUE(voiceIs("listening")) << voice().dump();
  EXPECT_TRUE(eventually([&] { return voice()["level_db"] == -12.0; })) << voice().dump();

  interface.reset();
  ASSERT_TRUE(voiceIs("reconnecting"));
  post("companion/voice/stop");
  EXPECT_TRUE(voiceIs("off")) << voice().dump();
  EXPECT_EQ(voice()["microphone_accessed"], false);
  interface.emplace();
  std::this_thread::sleep_for(1500ms);  // recovery ran every second before the stop
  EXPECT_EQ(voice()["state"], "off") << "a stopped companion does not come back with the device";
}

TEST_F(CompanionVoice, ASpokenCommandRestoresTheToneAndSendsItsProgramChange) {
  RtMidiIn receiver(RtMidi::UNIX_JACK, "Test Receiver");
  receiver.openVirtualPort("notes");
  studio("studio/connect");
  studio("studio/tones/save", {{"name", "Clean"}});
  studio("studio/tones/save", {{"name", "Crunch"}});
  post("companion/midi/connect", {{"destination", "Test Receiver:notes"}});
  // A fresh JACK MIDI connection may miss its very first message: a typed command until one
  // arrives, which also leaves the companion on the second tone.
  std::vector<unsigned char> message;
  for (int attempt = 0; attempt < 20 && message.empty(); ++attempt) {
    post("companion/command", {{"text", "tone 2"}});
    std::this_thread::sleep_for(250ms);
    receiver.getMessage(&message);
  }
  ASSERT_EQ(message, (std::vector<unsigned char>{0xC0, 1}));
  while (!message.empty()) receiver.getMessage(&message);

  const Json last = listenAndSay("next tone");
  ASSERT_TRUE(last.is_object()) << client->get("companion/state").raw;
  EXPECT_EQ(last["heard"], "next tone") << last.dump();
  EXPECT_EQ(last["answer"], "Switching to Clean.") << last.dump();
  EXPECT_EQ(last["midi_sent"], true) << last.dump();
  // The studio restored it, and the MIDI application heard its program (its place, 0).
  EXPECT_TRUE(eventually([&] {
    const Json job = client->get("studio/state").body["job"];
    return job.value("kind", "") == "restore tone" && job.value("state", "") == "completed" &&
           job["result"].value("restored", "") == "Clean";
  })) << client->get("studio/state").raw;
  EXPECT_TRUE(eventually([&] {
    receiver.getMessage(&message);
    return message == std::vector<unsigned char>{0xC0, 0};
  }));
}

TEST_F(CompanionVoice, WhileASongPlaysLiveASpokenCommandSwitchesTheSongsTone) {
  studio("studio/connect");
  studio("studio/tones/save", {{"name", "Clean"}});
  studio("studio/tones/save", {{"name", "Crunch"}});
  // A song long enough to speak over (a command said again included), whose tones are the two
  // saved ones; it is stopped once the command is in.
  const std::string backing = client->upload("backing.wav", sineWav(40.0, 48000, 110, 3000));
  const Reply created = client->post("songs/create", {{"name", "Voice test"}, {"bpm", 120}, {"backing", backing}});
  ASSERT_EQ(created.status, 200) << created.raw;
  const Json job = client->waitJob("song/state", created);
  ASSERT_EQ(job["state"], "completed") << job.dump();
  const std::string song = job["result"]["song"]["id"];
  post("songs/settings", {{"song", song}, {"tones", {"Clean", "Crunch"}}});

  // The song plays on the interface (guitar from its first input), the voice comes from its "Mic".
  Json device;
  ASSERT_TRUE(eventually([&] {
    for (const Json& d : client->get("song/devices").body.value("devices", Json::array())) {
      if (d.value("uid", "") == platform::testing::kInterfaceName) device = d;
    }
    return device.is_object();
  }));
  const Reply start = client->post("song/start", {{"song", song},
                                                  {"device", device["id"]},
                                                  {"device_uid", device["uid"]},
                                                  {"input_channel", 0},
                                                  {"output_channels", {0, 1}},
                                                  {"record", true}});
  ASSERT_EQ(start.status, 200) << start.raw;
  ASSERT_EQ(client->waitJob("song/state", start)["state"], "completed");

  const Json last = listenAndSay("next tone");
  ASSERT_TRUE(last.is_object()) << client->get("companion/state").raw;
  // The song starts on its first tone, so "next tone" is its second.
  EXPECT_EQ(last["answer"], "Switching to Crunch.") << last.dump();

  post("song/stop");
  Json take;
  ASSERT_TRUE(eventually([&] {
    const Json takes = client->get("songs/takes?song=" + song).body.value("takes", Json::array());
    if (!takes.empty()) take = takes[0];
    return !takes.empty();
  }));
  // The song engine took the "tone" request: the take keeps the switch to slot 1.
  ASSERT_TRUE(take.contains("events")) << take.dump();
  ASSERT_EQ(take["events"].size(), 1u) << take.dump();
  EXPECT_EQ(take["events"][0]["slot"], 1) << take.dump();
}

}  // namespace
}  // namespace ravo::service::testing
