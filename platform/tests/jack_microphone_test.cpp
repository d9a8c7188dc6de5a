// The voice input on a private jackd: the chosen channel reaches the reader, opening refuses what
// is not there, and a device that leaves and returns is followed.
#include "jack_test_interface.h"
#include "jack_test_server.h"
#include "ravo/platform/jack_microphone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ravo::platform {
namespace {

using testing::PrivateJackServer;
using testing::TestInterface;

// An upper bound, not a fixed wait: waitFor returns as soon as its condition holds, so a long
// value costs time only when a test fails.
constexpr std::chrono::seconds kDeadline{5};
constexpr uint32_t kMicChannel = 3;  // the interface's "Mic" input

bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return condition();
}

// Reads until a block arrives whose last sample is `level`.
bool hears(JackMicrophone& microphone, float level) {
  // Each poll takes up to 4096 samples out of the microphone. Only the last one is compared,
  // because samples from an earlier level may still be queued ahead of it. Exact equality works
  // because the levels used here, such as 0.25 and -0.5, are exact in binary.
  std::vector<float> block(4096);
  return waitFor([&] {
    const size_t count = microphone.read(block.data(), block.size());
    return count > 0 && block[count - 1] == level;
  });
}

class JackMicrophoneTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The server must be up first, since TestInterface never starts one itself. If this fails, the
    // test body is skipped but TearDown still runs; resetting an empty optional and stopping a
    // server that is not running both do nothing.
    ASSERT_TRUE(server.start()) << "jackd did not come up";
    interface.emplace();
    ASSERT_TRUE(interface->ready());
  }
  void TearDown() override {
    // The client closes while its server still answers; only then does the server stop.
    interface.reset();
    server.stop();
  }

  PrivateJackServer server;
  std::optional<TestInterface> interface;
};

TEST_F(JackMicrophoneTest, TheChosenChannelReachesTheReader) {
  interface->setCaptureLevel(kMicChannel, 0.25f);
  // A different level on channel 0 makes a mix-up show: a microphone linked to the wrong port
  // would hear 0.5 or silence, not 0.25.
  interface->setCaptureLevel(0, 0.5f);
  std::string error;
  auto microphone = JackMicrophone::open({testing::kInterfaceName, kMicChannel}, &error);
  ASSERT_TRUE(microphone) << error;
  EXPECT_EQ(microphone->sampleRate(), 48000.0);
  EXPECT_EQ(microphone->check(), MicrophoneLink::connected);
  EXPECT_TRUE(hears(*microphone, 0.25f));
  interface->setCaptureLevel(kMicChannel, -0.5f);
  EXPECT_TRUE(hears(*microphone, -0.5f));
}

TEST_F(JackMicrophoneTest, OpeningRefusesWhatIsNotThere) {
  struct Case {
    MicrophoneInput input;
    const char* message;
  };
  // Each case has one thing wrong. The interface has channels 0 to 3, so 4 is the first index past
  // the end.
  const std::vector<Case> cases = {
      {{"No Such Interface", 0}, kMicrophoneMissingMessage},
      {{testing::kInterfaceName, 4}, kMicrophoneChannelMessage},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(JackMicrophone::open(c.input, &error)) << c.input.uid << " " << c.input.channel;
    EXPECT_EQ(error, c.message) << c.input.uid << " " << c.input.channel;
  }
  // This changes the environment of the whole process, so it comes after the other cases. The
  // private server keeps running and is stopped by process id; the next start sets the variable
  // again.
  PrivateJackServer::chooseAbsentServer();
  std::string error;
  EXPECT_FALSE(JackMicrophone::open({testing::kInterfaceName, 0}, &error));
  EXPECT_EQ(error, kMicrophoneNoServerMessage);
}

TEST_F(JackMicrophoneTest, ADeviceThatLeavesAndReturnsIsFollowed) {
  interface->setCaptureLevel(kMicChannel, 0.25f);
  std::string error;
  auto microphone = JackMicrophone::open({testing::kInterfaceName, kMicChannel}, &error);
  ASSERT_TRUE(microphone) << error;
  ASSERT_TRUE(hears(*microphone, 0.25f));

  interface.reset();  // unplugged
  EXPECT_TRUE(waitFor([&] { return microphone->check() == MicrophoneLink::deviceGone; }));

  interface.emplace();  // plugged in again: new ports under the same name
  ASSERT_TRUE(interface->ready());
  // The new interface starts at level 0. A level other than 0.25 ensures that samples queued
  // before the unplugging cannot pass for new ones.
  interface->setCaptureLevel(kMicChannel, 0.75f);
  EXPECT_TRUE(waitFor([&] { return microphone->check() == MicrophoneLink::connected; }));
  EXPECT_TRUE(hears(*microphone, 0.75f));
}

TEST_F(JackMicrophoneTest, AServerThatGoesAwayIsReported) {
  std::string error;
  auto microphone = JackMicrophone::open({testing::kInterfaceName, kMicChannel}, &error);
  ASSERT_TRUE(microphone) << error;
  // Both device and server are gone by the end, and the server's absence is what must be reported.
  // Polling tolerates another answer in between.
  interface.reset();
  server.stop();
  EXPECT_TRUE(waitFor([&] { return microphone->check() == MicrophoneLink::serverGone; }));
}

}  // namespace
}  // namespace ravo::platform
