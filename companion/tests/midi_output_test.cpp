/*
 * Runs MidiOutput against a private JACK server and checks the bytes that arrive at a second JACK
 * client. The delivery tests cover both ways to connect: the output joins the receiver's port, or
 * the receiver joins the output's virtual port. In each case the side that is joined must open its
 * port first, because the other finds it by name. The remaining tests check the sentence returned
 * for bad numbers, a missing destination, an empty port name, a closed port and an absent server.
 */
#include "midi_output.h"

#include "jack_test_server.h"

#include <RtMidi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace ravo::companion;
using Message = std::vector<unsigned char>;

// The guitarist's MIDI application: a JACK client with one MIDI input port.
class Receiver {
public:
  Receiver() : in_(RtMidi::UNIX_JACK, "Test Receiver") {}
  void openVirtual() { in_.openVirtualPort("notes"); }
  void connectTo(const std::string& source) {
    for (unsigned int i = 0; i < in_.getPortCount(); ++i) {
      if (in_.getPortName(i) == source) in_.openPort(i, "notes");
    }
  }
  // getMessage does not wait: with nothing queued it leaves the message empty, which callers take
  // as the end of the queue.
  Message next() {
    Message message;
    in_.getMessage(&message);
    return message;
  }

private:
  RtMidiIn in_;
};

// Sends until the receiver hears something (a fresh connection may miss the first message),
// then gives everything heard.
std::vector<Message> sendUntilHeard(Receiver& receiver, const std::function<void()>& send) {
  std::vector<Message> heard;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (heard.empty() && std::chrono::steady_clock::now() < giveUp) {
    send();
    // Each send is followed by up to 20 waits of 5 ms, about 100 ms, before the next attempt. An
    // empty result therefore means that nothing arrived within roughly five seconds.
    for (int wait = 0; wait < 20 && heard.empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (Message m = receiver.next(); !m.empty(); m = receiver.next()) heard.push_back(m);
    }
  }
  return heard;
}

class MidiOutputTest : public testing::Test {
protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // server.
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  ravo::platform::testing::PrivateJackServer server_;
};

TEST_F(MidiOutputTest, AProgramChangeReachesTheChosenDestination) {
  Receiver receiver;
  receiver.openVirtual();
  MidiOutput output;
  const auto destinations = output.destinations();
  ASSERT_NE(std::find(destinations.begin(), destinations.end(), "Test Receiver:notes"), destinations.end());

  ASSERT_EQ(output.open("Riff", "Test Receiver:notes"), std::nullopt);
  EXPECT_TRUE(output.isOpen());
  const auto heard = sendUntilHeard(receiver, [&] { EXPECT_EQ(output.sendProgramChange(3, 5), std::nullopt); });
  ASSERT_FALSE(heard.empty());
  // Repeated sends may all have arrived, so every message heard has to match, not just the first.
  for (const auto& message : heard) EXPECT_EQ(message, (Message{0xC2, 5}));
}

TEST_F(MidiOutputTest, AVirtualPortNamedAfterTheCompanionCarriesControlChanges) {
  MidiOutput output;
  ASSERT_EQ(output.open("Riff", std::nullopt), std::nullopt);
  Receiver receiver;
  receiver.connectTo(std::string(kMidiClientName) + ":Riff");
  const auto heard =
      sendUntilHeard(receiver, [&] { EXPECT_EQ(output.sendControlChange(16, 80, 127), std::nullopt); });
  ASSERT_FALSE(heard.empty());
  // Channel 16 is the upper limit and gives 0xB0 | 15 = 0xBF; the value 127 is the largest data
  // byte.
  for (const auto& message : heard) EXPECT_EQ(message, (Message{0xBF, 80, 127}));

  output.close();
  EXPECT_FALSE(output.isOpen());
  // The numbers here are valid, so the refusal can only come from the connection check.
  EXPECT_EQ(output.sendProgramChange(1, 1), std::string(kMidiNotConnected));
}

struct Refusal {
  const char* name;
  int channel;
  int first;
  int second;  // -1: a program change
  const char* expected;
};

class MidiRefusals : public MidiOutputTest, public testing::WithParamInterface<Refusal> {};

TEST_P(MidiRefusals, NumbersOutsideMidiAreRefusedBeforeAnythingIsSent) {
  const Refusal& c = GetParam();
  MidiOutput output;
  ASSERT_EQ(output.open("Riff", std::nullopt), std::nullopt);
  // A negative second selects the program change; in programNegative the -1 under test is first.
  const auto error = c.second < 0 ? output.sendProgramChange(c.channel, c.first)
                                  : output.sendControlChange(c.channel, c.first, c.second);
  EXPECT_EQ(error, std::string(c.expected));
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, MidiRefusals,
                         testing::Values(Refusal{"channelZero", 0, 1, -1, kMidiChannelRange},
                                         Refusal{"channelSeventeen", 17, 1, -1, kMidiChannelRange},
                                         Refusal{"programNegative", 1, -1, -1, kMidiValueRange},
                                         Refusal{"program128", 1, 128, -1, kMidiValueRange},
                                         Refusal{"controller128", 1, 128, 0, kMidiValueRange},
                                         Refusal{"value128", 1, 7, 128, kMidiValueRange}),
                         [](const testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

TEST_F(MidiOutputTest, AGoneDestinationAndAnEmptyNameAreRefused) {
  MidiOutput output;
  EXPECT_EQ(output.open("Riff", "Nobody:here"), std::string(kMidiDestinationMissing));
  EXPECT_EQ(output.open("", std::nullopt), std::string(kMidiPortNameEmpty));
  EXPECT_FALSE(output.isOpen());
}

// This uses no fixture, so no private server is started for it.
TEST(MidiOutputWithoutServer, OpeningSaysAServerIsNeeded) {
  ravo::platform::testing::PrivateJackServer::chooseAbsentServer();
  MidiOutput output;
  EXPECT_TRUE(output.destinations().empty());
  EXPECT_EQ(output.open("Riff", std::nullopt), std::string(kMidiNoServer));
  EXPECT_FALSE(output.isOpen());
}

}  // namespace
