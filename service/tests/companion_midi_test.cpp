// The companion's MIDI connection through the real service, on a private JACK server: a typed
// tone command reaches the guitarist's MIDI application as a program change, "who are you" sends
// nothing, and the port goes away on disconnect.
#include "jack_test_server.h"
#include "service_process.h"

#include <RtMidi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ravo::service::testing {
namespace {

using Message = std::vector<unsigned char>;

// The guitarist's MIDI application: a JACK client with one MIDI input port.
class Receiver {
public:
  Receiver() : in_(RtMidi::UNIX_JACK, "Test Receiver") { in_.openVirtualPort("notes"); }
  // Everything heard within `wait`.
  std::vector<Message> heardWithin(std::chrono::milliseconds wait) {
    std::vector<Message> heard;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      Message message;
      in_.getMessage(&message);
      if (!message.empty()) heard.push_back(message);
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return heard;
  }

private:
  RtMidiIn in_;
};

class CompanionMidi : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(jack.start());  // the service and its engines inherit the server's name
    service = std::make_unique<ServiceProcess>(
        ServiceProcess::desktopArguments(scratch.path() / "ready.json", scratch.path() / "data", ::getpid()));
    auto ready = service->waitReady(scratch.path() / "ready.json");
    ASSERT_TRUE(ready && ready->contains("url")) << (ready ? ready->dump() : "no ready file");
    client = std::make_unique<ServiceClient>(*ready);
  }

  void studio(const std::string& path, const Json& body = Json::object()) {
    const Reply reply = client->post(path, body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(client->waitJob("studio/state", reply)["state"], "completed");
  }

  platform::testing::PrivateJackServer jack;
  ScratchFolder scratch;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<ServiceClient> client;
};

TEST_F(CompanionMidi, ATypedToneCommandSendsItsProgramChangeAndWhoAreYouSendsNothing) {
  Receiver receiver;
  studio("studio/connect");
  studio("studio/tones/save", {{"name", "Clean"}});
  studio("studio/tones/save", {{"name", "Crunch"}});

  const Reply destinations = client->get("companion/midi/destinations");
  ASSERT_EQ(destinations.status, 200) << destinations.raw;
  const Json& names = destinations.body["destinations"];
  ASSERT_NE(std::find(names.begin(), names.end(), "Test Receiver:notes"), names.end()) << destinations.raw;

  const Reply connected = client->post("companion/midi/connect", {{"destination", "Test Receiver:notes"}});
  ASSERT_EQ(connected.status, 200) << connected.raw;
  ASSERT_FALSE(connected.body.contains("error")) << connected.raw;
  EXPECT_EQ(connected.body["midi"]["connected"], true);
  ASSERT_EQ(client->post("companion/midi/mapping", {{"channel", 2}, {"programs", {{"Crunch", 17}}}}).status, 200);

  // A fresh JACK connection may miss the very first message: ask until one arrives.
  std::vector<Message> heard;
  for (int attempt = 0; attempt < 20 && heard.empty(); ++attempt) {
    const Reply reply = client->post("companion/command", {{"text", "crunch"}});
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.body["midi_sent"], true) << reply.raw;
    EXPECT_EQ(reply.body["tone"], "Crunch") << reply.raw;
    heard = receiver.heardWithin(std::chrono::milliseconds(250));
  }
  ASSERT_FALSE(heard.empty());
  for (const Message& message : heard) EXPECT_EQ(message, (Message{0xC1, 17}));

  // The first tone has no number of its own: its place in the library, 0.
  ASSERT_EQ(client->post("companion/command", {{"text", "tone 1"}}).status, 200);
  EXPECT_EQ(receiver.heardWithin(std::chrono::milliseconds(500)), (std::vector<Message>{{0xC1, 0}}));

  const Reply who = client->post("companion/command", {{"text", "Riff, who are you?"}});
  ASSERT_EQ(who.status, 200) << who.raw;
  EXPECT_NE(who.body["answer"].get<std::string>().find("Riff"), std::string::npos) << who.raw;
  EXPECT_TRUE(receiver.heardWithin(std::chrono::milliseconds(500)).empty());

  const Reply closed = client->post("companion/midi/disconnect");
  EXPECT_EQ(closed.body["midi"]["connected"], false) << closed.raw;
  ASSERT_EQ(client->post("companion/command", {{"text", "clean"}}).status, 200);
  EXPECT_TRUE(receiver.heardWithin(std::chrono::milliseconds(300)).empty());
}

TEST_F(CompanionMidi, AVanishedDestinationIsReportedAndLeavesTheConnectionClosed) {
  const Reply reply = client->post("companion/midi/connect", {{"destination", "Nobody:in"}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.body["error"], "That MIDI destination is no longer there.") << reply.raw;
  EXPECT_EQ(client->get("companion/state").body["midi"]["connected"], false);
}

}  // namespace
}  // namespace ravo::service::testing
