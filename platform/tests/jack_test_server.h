#pragma once
// A JACK server of the test's own: `jackd -n NAME -d dummy` under a name no user server has,
// made this process's default server, and stopped by its process id. Tests never reach a server
// the user runs.
//
// Threads: the test's. Failure: `start` gives false when the server did not come up in time.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ravo::platform::testing {

class PrivateJackServer {
public:
  PrivateJackServer() = default;
  ~PrivateJackServer();
  PrivateJackServer(const PrivateJackServer&) = delete;
  PrivateJackServer& operator=(const PrivateJackServer&) = delete;

  // Starts the server at `rate` with `period`-frame periods and sets JACK_DEFAULT_SERVER to its
  // name; true once a client can connect. A server started again after stop or kill takes the same
  // name.
  bool start(uint32_t rate = 48'000, uint32_t period = 256);
  // SIGKILL, as a crashing server ends: nobody is told. Start it again, or let the destructor do
  // so, to give back its entry in jackd's registry of servers.
  void kill();
  // SIGSTOP and SIGCONT: a server that hangs, then resumes, without a word to its clients.
  void pause();
  void resume();
  // SIGTERM, then waits for the process to end. Harmless when not running.
  void stop();

  const std::string& name() const { return name_; }

  // Points JACK_DEFAULT_SERVER at a name no server runs under, for tests of an absent server.
  static void chooseAbsentServer();

private:
  std::string name_;
  pid_t pid_ = -1;
  bool killed_ = false;  // by kill(), and not started again since
};

}  // namespace ravo::platform::testing
