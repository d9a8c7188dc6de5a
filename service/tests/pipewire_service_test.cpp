// The real service on a desktop where PipeWire runs and jackd does not: a private PipeWire with the
// fixture's devices, JACK's default server pointed at a name nothing serves, and no `pw-jack` nor
// LD_LIBRARY_PATH in the environment the service is started with. The readiness check, the device
// list, the companion's microphone and a live song start must all reach PipeWire by themselves.
#include "engine_environment.h"
#include "jack_test_server.h"
#include "pipewire_test_server.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace ravo::service::testing {
namespace {

using namespace std::chrono_literals;
using ravo::testing::PrivatePipeWire;
using ravo::testing::kFixtureDeskInterface;
using ravo::testing::kFixtureGuitarBox;
using ravo::testing::kFixtureMonitors;
using ravo::testing::kFixtureReadyPorts;
using ravo::testing::kPipeWireJackWrapper;

constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH";
constexpr const char* kPipeWireJackFolder = "pipewire-0.3/jack";
constexpr int kGuitarBoxInputs = 2;
constexpr std::chrono::seconds kJackAnswerLimit{5};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The uids of a list of device records.
std::set<std::string> uidsOf(const Json& devices) {
  std::set<std::string> uids;
  for (const Json& device : devices) uids.insert(device.value("uid", ""));
  return uids;
}

// The value of `name` in the environment `pid` was started with, nothing when it is unset.
std::optional<std::string> environmentOf(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  for (std::string entry; std::getline(file, entry, '\0');) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class PipeWireService : public ::testing::Test {
protected:
  void SetUp() override {
    if (auto missing = PrivatePipeWire::missingProgram()) {
      GTEST_SKIP() << *missing << " is not installed; scripts/setup installs it";
    }
    // jackd2's libjack must find nothing: a desktop runs no jackd. PipeWire's libjack ignores the
    // name and serves its own graph.
    platform::testing::PrivateJackServer::chooseAbsentServer();
    if (const char* path = std::getenv(kLibraryPathVariable)) savedLibraryPath = path;
    ::unsetenv(kLibraryPathVariable);
    ASSERT_TRUE(pipewire.start(kFixtureReadyPorts)) << "the private PipeWire did not come up:\n" << pipewire.log();
  }

  // The service inherits the private server's runtime folder and bus from this process, and
  // nothing else that would lead it to PipeWire; `wrapper` runs it, as a guitarist's own set-up may.
  void startService(const std::optional<std::string>& wrapper = std::nullopt) {
    std::vector<std::string> arguments =
        ServiceProcess::desktopArguments(scratch.path() / "ready.json", scratch.path() / "data", ::getpid());
    if (wrapper) {
      arguments.insert(arguments.begin(), kServicePath);
      service = std::make_unique<ServiceProcess>(arguments, *wrapper);
    } else {
      service = std::make_unique<ServiceProcess>(arguments);
    }
    auto ready = service->waitReady(scratch.path() / "ready.json");
    ASSERT_TRUE(ready && ready->contains("url")) << (ready ? ready->dump() : "no ready file");
    client = std::make_unique<ServiceClient>(*ready);
  }

  void TearDown() override {
    if (client) client->post("app/shutdown");
    if (service) service->waitExit();
    service.reset();
    pipewire.stop();
    if (savedLibraryPath) ::setenv(kLibraryPathVariable, savedLibraryPath->c_str(), 1);
  }

  Json completed(const std::string& statePath, const std::string& path, const Json& body = Json::object()) {
    const Reply reply = client->post(path, body);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.raw;
    Json job = client->waitJob(statePath, reply);
    EXPECT_EQ(job["state"], "completed") << path << ": " << job.dump();
    return job.value("result", Json::object());
  }
  void post(const std::string& path, const Json& body = Json::object()) {
    const Reply reply = client->post(path, body);
    ASSERT_EQ(reply.status, 200) << path << ": " << reply.raw;
    ASSERT_FALSE(reply.body.contains("error")) << path << ": " << reply.raw;
  }
  Json voice() const { return client->get("companion/state").body.value("voice", Json::object()); }

  PrivatePipeWire pipewire{RAVO_PIPEWIRE_FIXTURE_DIR};
  std::optional<std::string> savedLibraryPath;
  ScratchFolder scratch;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<ServiceClient> client;
};

TEST_F(PipeWireService, ReadinessDevicesAndTheMicrophoneFindPipeWireWithNoSetUp) {
  startService();
  // The song engine's inventory.
  const Reply devices = client->get("song/devices");
  ASSERT_EQ(devices.status, 200) << devices.raw;
  EXPECT_FALSE(devices.body.contains("problem")) << devices.raw;
  const std::set<std::string> listed = uidsOf(devices.body.value("devices", Json::array()));
  for (const char* uid : {kFixtureGuitarBox, kFixtureMonitors, kFixtureDeskInterface}) {
    EXPECT_TRUE(listed.contains(uid)) << uid << ": " << devices.raw;
  }

  // The readiness check (audio-probe) sees the sound server and its devices.
  const Json readiness = completed("studio/state", "studio/readiness");
  EXPECT_EQ(readiness["status"], "checked") << readiness.dump();
  EXPECT_FALSE(readiness.contains("problem")) << readiness.dump();
  const std::set<std::string> checked = uidsOf(readiness.value("devices", Json::array()));
  for (const char* uid : {kFixtureGuitarBox, kFixtureMonitors, kFixtureDeskInterface}) {
    EXPECT_TRUE(checked.contains(uid)) << uid << ": " << readiness.dump();
  }

  // The companion's microphones (audio-probe's voice report), and listening on one: the service
  // opens that microphone itself, through its own libjack.
  const Reply microphones = client->get("companion/microphones");
  ASSERT_EQ(microphones.status, 200) << microphones.raw;
  bool offered = false;
  for (const Json& input : microphones.body.value("inputs", Json::array())) {
    offered = offered || (input["uid"] == kFixtureGuitarBox && input["channels"] == kGuitarBoxInputs);
  }
  EXPECT_TRUE(offered) << microphones.raw;
  post("companion/voice/input", {{"uid", kFixtureGuitarBox}, {"channel", 1}});
  post("companion/voice/resume");
  EXPECT_TRUE(eventually([&] { return voice()["state"] == "listening"; })) << voice().dump();
  EXPECT_EQ(voice()["microphone_accessed"], true) << voice().dump();
  post("companion/voice/stop");
}

TEST_F(PipeWireService, ASongPlaysLiveOnTheDesktopsInterface) {
  startService();
  const std::string backing = client->upload("backing.wav", sineWav(20.0, 48000, 110, 3000));
  const Json created =
      completed("song/state", "songs/create", {{"name", "Desk test"}, {"bpm", 120}, {"backing", backing}});
  const std::string song = created["song"]["id"];

  Json desk;
  for (const Json& device : client->get("song/devices").body.value("devices", Json::array())) {
    if (device.value("uid", "") == kFixtureDeskInterface) desk = device;
  }
  ASSERT_TRUE(desk.is_object()) << client->get("song/devices").raw;
  completed("song/state", "song/start",
            {{"song", song}, {"device", desk["id"]}, {"device_uid", desk["uid"]}, {"input_channel", 0},
             {"output_channels", {0, 1}}, {"record", false}});
  const Json live = client->get("song/state").body["live"];
  EXPECT_TRUE(live.value("hardware_audio_started", false)) << live.dump();
  EXPECT_TRUE(live.value("playing", false)) << live.dump();
  post("song/stop");
}

// A jackd that answers comes first, PipeWire beside it or not: the engines keep jackd2's libjack
// and see the jackd's devices only.
TEST_F(PipeWireService, AJackServerThatAnswersKeepsTheEnginesOnIt) {
  platform::testing::PrivateJackServer jack;
  ASSERT_TRUE(jack.start());
  EXPECT_EQ(askJackServer(kJackAnswerLimit), JackAnswer::Answers);
  startService();
  Json devices;
  ASSERT_TRUE(eventually([&] {
    devices = client->get("song/devices").body;
    return !devices.value("devices", Json::array()).empty();
  })) << devices.dump();
  const std::set<std::string> listed = uidsOf(devices["devices"]);
  for (const char* uid : {kFixtureGuitarBox, kFixtureMonitors, kFixtureDeskInterface}) {
    EXPECT_FALSE(listed.contains(uid)) << uid << ": " << devices.dump();
  }
  // The service still runs with the environment it was given.
  EXPECT_EQ(environmentOf(service->pid(), kLibraryPathVariable), std::nullopt);
  client->post("app/shutdown");
  service->waitExit();
  service.reset();
  jack.stop();
}

// Started under the guitarist's own `pw-jack`: PipeWire's libjack answers, and the path pw-jack set
// is kept as it is, with no second entry for the same library.
TEST_F(PipeWireService, AServiceStartedUnderPwJackKeepsItsOwnPath) {
  startService(PrivatePipeWire::findProgram(kPipeWireJackWrapper));
  const std::set<std::string> listed = uidsOf(client->get("song/devices").body.value("devices", Json::array()));
  EXPECT_TRUE(listed.contains(kFixtureDeskInterface));
  const std::optional<std::string> path = environmentOf(service->pid(), kLibraryPathVariable);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(occurrences(*path, kPipeWireJackFolder), 1u) << *path;
}

TEST_F(PipeWireService, TheJackServersAnswerIsAskedWithTheLoadedLibjack) {
  // jackd2's libjack, as this test program loads it: PipeWire alone does not answer it.
  EXPECT_EQ(askJackServer(kJackAnswerLimit), JackAnswer::NoServer);
  platform::testing::PrivateJackServer jack;
  ASSERT_TRUE(jack.start());
  EXPECT_EQ(askJackServer(kJackAnswerLimit), JackAnswer::Answers);
  jack.stop();
}

}  // namespace
}  // namespace ravo::service::testing
