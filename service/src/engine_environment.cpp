// The JACK library choice: the decision from observed facts, the observations themselves (a JACK
// client that starts no server, a connection to PipeWire's socket, PipeWire's libjack on disk), and
// the new start of the service with PipeWire's libjack first on the library path.
#include "engine_environment.h"

#include <jack/jack.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace ravo::service {

namespace {
namespace fs = std::filesystem;

constexpr const char* kPipeWireChosenMessage = "No JACK server answers; the engines use PipeWire's JACK service from ";
constexpr const char* kCannotRestartMessage = "The service could not start again on PipeWire's JACK service: ";

constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH";
constexpr char kPathSeparator = ':';
// PipeWire looks for its socket in the first of these folders that is set, under the remote's
// name, "pipewire-0" unless PIPEWIRE_REMOTE names another.
constexpr const char* kPipeWireRuntimeVariables[] = {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"};
constexpr const char* kPipeWireRemoteVariable = "PIPEWIRE_REMOTE";
constexpr const char* kDefaultPipeWireRemote = "pipewire-0";

// pipewire-jack installs its libjack below the library folder, as `pw-jack` names it
// (/usr/${LIB}/pipewire-0.3/jack).
constexpr const char* kPipeWireJackFolder = "pipewire-0.3/jack";
constexpr const char* kJackLibrary = "libjack.so.0";
constexpr const char* kOtherLayouts[] = {"/usr/lib64", "/usr/lib"};

// A name no server has: a client named like its server would delete the server's shared memory.
constexpr const char* kProbeClientName = "Ravo Tone server check";
// A JACK server answers within milliseconds; one that takes longer is there but hung, and the
// choice is then left to the guitarist's own set-up.
constexpr std::chrono::seconds kJackAnswerLimit{3};

// The running program, whatever it was started as.
constexpr const char* kThisProgram = "/proc/self/exe";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A folder as a path entry compares: without a trailing separator or "." parts.
std::string comparable(const std::string& folder) {
  std::string normal = fs::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool listed(const std::string& path, const std::string& folder) {
  std::stringstream entries(path);
  const std::string wanted = comparable(folder);
  for (std::string entry; std::getline(entries, entry, kPathSeparator);) {
    if (!entry.empty() && comparable(entry) == wanted) return true;
  }
  return false;
}

void quiet(const char*) {}

// What one JACK open ended with, shared with the thread that makes it: a hung server keeps that
// thread, which then outlives the wait.
struct JackProbe {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<JackAnswer> answer;
};
}  // namespace

std::optional<std::string> engineLibraryPath(const SoundServerFacts& facts) {
  if (facts.jack != JackAnswer::NoServer || !facts.pipewireRuns || !facts.pipewireJack) return std::nullopt;
  const std::string& folder = *facts.pipewireJack;
  const std::string inherited = facts.libraryPath.value_or("");
  if (listed(inherited, folder)) return std::nullopt;
  return inherited.empty() ? folder : folder + kPathSeparator + inherited;
}

JackAnswer askJackServer(std::chrono::milliseconds limit) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  auto probe = std::make_shared<JackProbe>();
  // libjack's own threads start from this one: none may take the signals the service waits for.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([probe] {
      jack_status_t status{};
      jack_client_t* client = jack_client_open(kProbeClientName, JackNoStartServer, &status);
      if (client != nullptr) jack_client_close(client);
      std::lock_guard lock(probe->mutex);
      probe->answer = client != nullptr ? JackAnswer::Answers : JackAnswer::NoServer;
      probe->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return JackAnswer::NoReply;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::unique_lock lock(probe->mutex);
  probe->done.wait_for(lock, limit, [&] { return probe->answer.has_value(); });
  return probe->answer.value_or(JackAnswer::NoReply);
}

bool pipewireListens(const std::optional<std::string>& runtimeFolder, const std::optional<std::string>& remote) {
  const std::string name = remote && !remote->empty() ? *remote : kDefaultPipeWireRemote;
  std::string socketPath;
  if (name.front() == '/') {
    socketPath = name;
  } else if (runtimeFolder && !runtimeFolder->empty()) {
    socketPath = *runtimeFolder + "/" + name;
  } else {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = 0;
  while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 && errno == EINTR) {
  }
  // A full backlog (EAGAIN) still means a server listens there.
  const bool listens = rc == 0 || errno == EAGAIN;
  ::close(fd);
  return listens;
}

std::vector<std::string> pipewireJackCandidates() {
  std::vector<std::string> candidates;
  Dl_info library{};
  if (::dladdr(reinterpret_cast<void*>(&jack_client_open), &library) != 0 && library.dli_fname != nullptr &&
      library.dli_fname[0] == '/') {
    candidates.push_back((fs::path(library.dli_fname).parent_path() / kPipeWireJackFolder).string());
  }
#ifdef RAVO_LIBRARY_ARCHITECTURE
  if (std::strlen(RAVO_LIBRARY_ARCHITECTURE) > 0) {
    candidates.push_back((fs::path("/usr/lib") / RAVO_LIBRARY_ARCHITECTURE / kPipeWireJackFolder).string());
  }
#endif
  for (const char* layout : kOtherLayouts) candidates.push_back((fs::path(layout) / kPipeWireJackFolder).string());
  return candidates;
}

std::optional<std::string> findPipewireJack(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    std::error_code error;
    if (!fs::is_regular_file(fs::path(candidate) / kJackLibrary, error)) continue;
    const fs::path folder = fs::canonical(candidate, error);
    return error ? candidate : folder.string();
  }
  return std::nullopt;
}

void chooseEngineEnvironment(char** argv) {
  SoundServerFacts facts;
  std::optional<std::string> runtimeFolder;
  for (const char* name : kPipeWireRuntimeVariables) {
    if ((runtimeFolder = variable(name)) && !runtimeFolder->empty()) break;
  }
  facts.pipewireRuns = pipewireListens(runtimeFolder, variable(kPipeWireRemoteVariable));
  if (facts.pipewireRuns) facts.pipewireJack = findPipewireJack(pipewireJackCandidates());
  facts.libraryPath = variable(kLibraryPathVariable);
  // Nothing to switch to, or PipeWire's libjack is on the path already: the JACK server's answer
  // cannot change the choice, so it is not asked.
  if (!engineLibraryPath(facts)) return;
  facts.jack = askJackServer(kJackAnswerLimit);
  const std::optional<std::string> path = engineLibraryPath(facts);
  if (!path) return;
  std::cerr << "RavoToneService: " << kPipeWireChosenMessage << *facts.pipewireJack << std::endl;
  if (::setenv(kLibraryPathVariable, path->c_str(), 1) != 0) return;
  ::execv(kThisProgram, argv);
  std::cerr << "RavoToneService: " << kCannotRestartMessage << std::strerror(errno) << std::endl;
}

}  // namespace ravo::service
