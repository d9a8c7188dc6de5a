// PrivatePipeWire: a session bus, PipeWire and WirePlumber spawned in a private temporary folder,
// polled through PipeWire's libjack until the fixture's devices show, and stopped by their ids.
#include "pipewire_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace ravo::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBusProgram = "dbus-daemon";
constexpr const char* kServerProgram = "pipewire";
constexpr const char* kSessionManagerProgram = "wireplumber";
constexpr const char* kPortListProgram = "jack_lsp";
constexpr const char* kConnectionsOption = "-c";
constexpr const char* kConnectionIndent = "   ";
constexpr const char* kMetadataProgram = "pw-metadata";
constexpr const char* kRequiredPrograms[] = {kServerProgram, kSessionManagerProgram, kPipeWireJackWrapper, kBusProgram};

// Inside the private folder.
constexpr const char* kRuntimeFolder = "runtime";
constexpr const char* kConfigFolder = "config";
constexpr const char* kStateFolder = "state";
constexpr const char* kDataFolder = "data";
constexpr const char* kServerConfigFolder = "pipewire";  // below the configuration home, as PipeWire looks for it
constexpr const char* kFixtureDropIns = "pipewire.conf.d";
constexpr const char* kBusSocket = "bus";
constexpr const char* kLogFile = "servers.log";
// The runtime folder must be the user's alone, as a login session's is.
constexpr mode_t kRuntimeMode = 0700;
constexpr mode_t kLogMode = 0600;
// The exit status of a child whose program could not be started, as the shell gives it.
constexpr int kSpawnFailed = 127;

// Where the bus, the server, the session manager and every client of theirs look. PipeWire
// prefers PIPEWIRE_RUNTIME_DIR to XDG_RUNTIME_DIR, so both name the private folder; the data and
// state folders keep the user's own WirePlumber scripts out and its remembered defaults in here.
constexpr const char* kRuntimeVariable = "XDG_RUNTIME_DIR";
constexpr const char* kServerRuntimeVariable = "PIPEWIRE_RUNTIME_DIR";
constexpr const char* kConfigVariable = "XDG_CONFIG_HOME";
constexpr const char* kStateVariable = "XDG_STATE_HOME";
constexpr const char* kDataVariable = "XDG_DATA_HOME";
constexpr const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS";
// Inherited settings that would lead the server, the session manager or a client elsewhere
// (another remote or core name, another configuration or state), or force a client's rate or
// period away from the fixture's clock.
constexpr const char* kMisleadingVariables[] = {
    "PIPEWIRE_REMOTE",        "PIPEWIRE_CORE",      "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME",
    "PIPEWIRE_CONFIG_PREFIX", "PIPEWIRE_NO_CONFIG", "PIPEWIRE_STATE_DIR",  "WIREPLUMBER_CONFIG_DIR",
    "WIREPLUMBER_DATA_DIR",   "PIPEWIRE_QUANTUM",   "PIPEWIRE_RATE",       "PIPEWIRE_LATENCY"};

constexpr const char* kRateSetting[] = {"-n", "settings", "0", "clock.force-rate"};

// The bus prints its address at once; PipeWire is ready in well under a second on an idle
// machine, but a machine busy building and running other tests may take many times that.
constexpr std::chrono::seconds kBusDeadline{10};
constexpr std::chrono::seconds kReadyDeadline{20};
constexpr std::chrono::seconds kToolDeadline{10};
constexpr std::chrono::seconds kStopDeadline{5};
constexpr std::chrono::milliseconds kReadyPoll{100};
constexpr std::chrono::milliseconds kExitPoll{10};

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Spawns `arguments` (the program found on PATH) with this process's environment, standard input
// from /dev/null, standard output to `output` (or the log when -1) and standard error to the log.
// The child is sent SIGTERM should the test process end without stopping it (a crash, a timeout's
// kill), so that no server outlives its test.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& logPath, int output = -1) {
  const std::optional<std::string> program = PrivatePipeWire::findProgram(arguments.front());
  if (!program) return -1;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogMode);
  const pid_t parent = getpid();
  const pid_t pid = input >= 0 && log >= 0 ? fork() : -1;
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: everything was prepared above.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(kSpawnFailed);  // the test ended before the request took hold
    dup2(input, STDIN_FILENO);
    dup2(output >= 0 ? output : log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execve(program->c_str(), argv.data(), environ);
    _exit(kSpawnFailed);
  }
  if (input >= 0) close(input);
  if (log >= 0) close(log);
  return pid;
}

// The exit status once `pid` has ended, or nothing while it runs.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `pid` until the deadline; then kills it. Its exit status, or nothing when it had to be
// killed.
std::optional<int> finish(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    if (auto status = reap(pid)) return status;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kExitPoll);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// SIGTERM, a wait, SIGKILL after the deadline; `pid` is -1 afterwards.
void terminate(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  finish(pid, Clock::now() + kStopDeadline);
  pid = -1;
}

// Reads `fd` until end of output or the deadline.
std::string readAll(int fd, Clock::time_point deadline) {
  std::string text;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return text;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}

// Reads `fd` up to the first line feed or the deadline; the line without it, or nothing.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string text;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return text;
    text.push_back(c);
  }
}

}  // namespace

PrivatePipeWire::PrivatePipeWire(std::string fixture) : fixture_(std::move(fixture)) {}

PrivatePipeWire::~PrivatePipeWire() { stop(); }

std::optional<std::string> PrivatePipeWire::findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> PrivatePipeWire::missingProgram() {
  for (const char* program : kRequiredPrograms) {
    if (!findProgram(program)) return std::string(program);
  }
  return std::nullopt;
}

void PrivatePipeWire::setVariable(const char* name, const std::string& value) {
  if (!savedEnvironment_.contains(name)) {
    const char* old = std::getenv(name);
    savedEnvironment_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv(name, value.c_str(), 1);
}

void PrivatePipeWire::unsetVariable(const char* name) {
  if (!savedEnvironment_.contains(name)) {
    const char* old = std::getenv(name);
    savedEnvironment_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  }
  unsetenv(name);
}

void PrivatePipeWire::restoreEnvironment() {
  for (const auto& [name, value] : savedEnvironment_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  savedEnvironment_.clear();
}

std::string PrivatePipeWire::log() const {
  std::ifstream in(folder_.path() + "/" + kLogFile);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PrivatePipeWire::startBus() {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  const std::string logPath = folder_.path() + "/" + kLogFile;
  // The bus listens inside the private folder, not in the system's temporary folder; the address
  // it prints once it listens is the signal that it is ready.
  const std::string address = "--address=unix:path=" + folder_.path() + "/" + kBusSocket;
  bus_ = spawn({kBusProgram, "--session", "--nofork", "--print-address", address}, logPath, pipeEnds[1]);
  close(pipeEnds[1]);
  const auto printed = bus_ > 0 ? readLine(pipeEnds[0], Clock::now() + kBusDeadline) : std::nullopt;
  close(pipeEnds[0]);
  if (!printed || printed->empty()) return false;
  setVariable(kBusVariable, *printed);
  return true;
}

std::optional<std::vector<std::string>> PrivatePipeWire::output(const std::vector<std::string>& command) const {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  const auto deadline = Clock::now() + kToolDeadline;
  const pid_t tool = spawn(command, folder_.path() + "/" + kLogFile, pipeEnds[1]);
  close(pipeEnds[1]);
  const std::string text = tool > 0 ? readAll(pipeEnds[0], deadline) : std::string();
  close(pipeEnds[0]);
  if (tool <= 0 || finish(tool, deadline) != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::optional<std::vector<std::string>> PrivatePipeWire::listPorts(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{kPipeWireJackWrapper, kPortListProgram};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return output(command);
}

bool PrivatePipeWire::portsListed(const std::vector<std::string>& ports) const {
  const auto listed = listPorts({});
  return listed && std::all_of(ports.begin(), ports.end(), [&listed](const std::string& port) {
           return std::find(listed->begin(), listed->end(), port) != listed->end();
         });
}

std::vector<std::string> PrivatePipeWire::connectionsOf(const std::string& port) const {
  // `jack_lsp -c` prints each port, then the ports connected to it, indented.
  const auto listed = listPorts({kConnectionsOption});
  std::vector<std::string> connected;
  if (!listed) return connected;
  bool within = false;
  for (const std::string& line : *listed) {
    if (!line.starts_with(kConnectionIndent)) {
      within = line == port;
    } else if (within) {
      connected.push_back(line.substr(std::string_view(kConnectionIndent).size()));
    }
  }
  return connected;
}

bool PrivatePipeWire::start(const std::vector<std::string>& readyPorts) {
  std::error_code error;
  const fs::path root = folder_.path();
  const fs::path runtime = root / kRuntimeFolder;
  const fs::path dropIns = root / kConfigFolder / kServerConfigFolder / kFixtureDropIns;
  fs::create_directories(runtime, error);
  if (error || chmod(runtime.c_str(), kRuntimeMode) != 0) return false;
  fs::create_directories(dropIns, error);
  if (!error) fs::copy(fs::path(fixture_) / kFixtureDropIns, dropIns, fs::copy_options::recursive, error);
  if (!error) fs::create_directories(root / kStateFolder, error);
  if (!error) fs::create_directories(root / kDataFolder, error);
  if (error) return false;

  for (const char* name : kMisleadingVariables) unsetVariable(name);
  setVariable(kRuntimeVariable, runtime.string());
  setVariable(kServerRuntimeVariable, runtime.string());
  setVariable(kConfigVariable, (root / kConfigFolder).string());
  setVariable(kStateVariable, (root / kStateFolder).string());
  setVariable(kDataVariable, (root / kDataFolder).string());
  if (!startBus()) return false;

  // The session manager gives up at once when the server does not answer yet, so it starts once a
  // JACK client can connect. The devices' ports appear only after it has configured the nodes.
  const std::string logPath = (root / kLogFile).string();
  const auto deadline = Clock::now() + kReadyDeadline;
  server_ = spawn({kServerProgram}, logPath);
  if (!waitFor(server_, deadline, [this] { return listPorts({}).has_value(); })) return false;
  sessionManager_ = spawn({kSessionManagerProgram}, logPath);
  return waitFor(sessionManager_, deadline, [&] { return portsListed(readyPorts); });
}

bool PrivatePipeWire::waitFor(pid_t& process, Clock::time_point deadline, const std::function<bool()>& ready) {
  if (process <= 0) return false;
  while (Clock::now() < deadline) {
    // A process that ended will not come up; its exit is reaped here so that stop finds it gone.
    if (reap(process)) {
      process = -1;
      return false;
    }
    if (ready()) return true;
    std::this_thread::sleep_for(kReadyPoll);
  }
  return false;
}

bool PrivatePipeWire::setRate(int rate) {
  std::vector<std::string> arguments{kMetadataProgram};
  arguments.insert(arguments.end(), std::begin(kRateSetting), std::end(kRateSetting));
  arguments.push_back(std::to_string(rate));
  const pid_t tool = spawn(arguments, folder_.path() + "/" + kLogFile);
  return tool > 0 && finish(tool, Clock::now() + kToolDeadline) == 0;
}

void PrivatePipeWire::stop() {
  terminate(sessionManager_);
  terminate(server_);
  terminate(bus_);
  restoreEnvironment();
}

}  // namespace ravo::testing
