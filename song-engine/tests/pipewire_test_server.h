#pragma once
// A PipeWire sound server of the test's own, for programs that speak JACK through PipeWire's
// libjack (run under `pw-jack`): a private session bus (`dbus-daemon`), `pipewire` and
// `wireplumber`, all with a runtime, configuration and state folder in a fresh temporary folder,
// so that no client of theirs can reach a server the user runs, nor the user's reach this one.
// The configuration is a copy of a fixture folder holding `pipewire.conf.d/`.
//
// `start` points this process's environment at the private server (runtime folders, session bus)
// so that the programs the test spawns afterwards inherit it; destruction stops the three
// processes by their ids in reverse order, waits for each, restores the environment and removes
// the folder. Should the test process end without that (a crash, a timeout's kill), the kernel
// sends each of them SIGTERM.
//
// Threads: the test's; keep one object on one thread, since a child is told of its parent's end
// when the thread that started it ends. Failure: `start` and `setRate` give false; `log` tells
// what the servers said.
#include "engine_process.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ravo::testing {

// The wrapper that runs a JACK program on PipeWire's libjack.
inline constexpr const char* kPipeWireJackWrapper = "pw-jack";

// The devices of the repository's fixture (fixtures/pipewire), as JACK clients named after the
// nodes' descriptions, and the last port of every one of them: each shows once the session manager
// has configured its node, the duplex device's both halves included, so they are what `start`
// waits for.
inline constexpr const char* kFixtureGuitarBox = "USB Guitar Box";
inline constexpr const char* kFixtureMonitors = "Studio Monitors";
inline constexpr const char* kFixtureSecondInterface = "Second Interface";
inline constexpr const char* kFixtureDeskInterface = "Desk Interface";  // inputs and outputs both
inline constexpr const char* kFixtureLoopbackCable = "Loopback Cable";
inline const std::vector<std::string> kFixtureReadyPorts = {
    "USB Guitar Box:capture_AUX1", "Second Interface:capture_MONO", "Studio Monitors:playback_FR",
    "Desk Interface:capture_AUX1", "Desk Interface:playback_FR"};

class PrivatePipeWire {
public:
  // `fixture` is a folder holding `pipewire.conf.d/`.
  explicit PrivatePipeWire(std::string fixture);
  ~PrivatePipeWire();
  PrivatePipeWire(const PrivatePipeWire&) = delete;
  PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

  // Starts the bus, the server and the session manager; true once a JACK client run under
  // `pw-jack` lists every port of `readyPorts` (full names, "client:port"), which the server shows
  // only once the session manager has configured the devices.
  bool start(const std::vector<std::string>& readyPorts);
  // Forces the graph's sample rate (`pw-metadata -n settings 0 clock.force-rate RATE`); true when
  // the tool accepted it.
  bool setRate(int rate);
  // The ports connected to `port` (a full name) as the server holds them, read by a JACK client
  // run under `pw-jack`; empty when there are none or the server cannot be asked.
  std::vector<std::string> connectionsOf(const std::string& port) const;
  // SIGTERM to the session manager, the server and the bus in that order, each waited for
  // (SIGKILL after a deadline). Harmless when not running.
  void stop();

  // What the bus, the server and the session manager wrote, for a failure's message.
  std::string log() const;

  // The full path of `program` found on PATH, or nothing when it is not installed.
  static std::optional<std::string> findProgram(const std::string& program);
  // The first of the programs a private server needs that is not installed, or nothing.
  static std::optional<std::string> missingProgram();

private:
  void setVariable(const char* name, const std::string& value);
  void unsetVariable(const char* name);
  void restoreEnvironment();
  bool startBus();
  using Clock = std::chrono::steady_clock;

  // Polls `ready` until it holds, `process` ends (then -1) or the deadline passes.
  static bool waitFor(pid_t& process, Clock::time_point deadline, const std::function<bool()>& ready);
  // The lines `command` prints, or nothing when it fails or outlasts its deadline.
  std::optional<std::vector<std::string>> output(const std::vector<std::string>& command) const;
  // The lines `pw-jack jack_lsp ARGUMENTS` prints, or nothing when it fails.
  std::optional<std::vector<std::string>> listPorts(const std::vector<std::string>& arguments) const;
  bool portsListed(const std::vector<std::string>& ports) const;

  std::string fixture_;
  TemporaryFolder folder_;
  pid_t bus_ = -1;
  pid_t server_ = -1;
  pid_t sessionManager_ = -1;
  // The values this process had before `start`, nothing for a variable that was not set.
  std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

}  // namespace ravo::testing
