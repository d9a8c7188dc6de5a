// PrivateJackServer: spawning jackd on the dummy driver and waiting until it answers.
#include "jack_test_server.h"

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <string_view>
#include <vector>

namespace ravo::platform::testing {
namespace {

constexpr const char* kServerNamePrefix = "ravo-test-";
constexpr const char* kServerNameVariable = "JACK_DEFAULT_SERVER";
constexpr const char* kProbeClientName = "ravo-test-probe";
// The rate and period the test asks for (48 kHz and 256 frames unless it says otherwise).
// A client is dropped only after two seconds without an answer, not jackd's usual half second:
// a test machine busy with other tests may hold a client back that long.
constexpr const char* kServerArguments[] = {"jackd", "-t", "2000", "-n", nullptr, "-d", "dummy", "-r", nullptr, "-p", nullptr};
constexpr size_t kServerNameArgument = 4;
constexpr size_t kServerRateArgument = 8;
constexpr size_t kServerPeriodArgument = 10;
// jackd needs a moment to load its driver; a loaded machine may need much longer than usual.
constexpr std::chrono::seconds kStartDeadline{5};
constexpr std::chrono::seconds kStopDeadline{5};
constexpr std::chrono::milliseconds kPoll{50};
// Where jackd2 keeps a semaphore per client, named "jack_sem.<uid>_<server>_<client>". A server
// stopped under its clients leaves theirs behind.
constexpr const char* kSemaphoreFolder = "/dev/shm";
constexpr std::string_view kSemaphorePrefix = "jack_sem.";

std::string uniqueName() {
  static std::atomic<int> count{0};
  return kServerNamePrefix + std::to_string(getpid()) + "-" + std::to_string(count++);
}

void removeLeftSemaphores(const std::string& server) {
  std::error_code error;
  const std::string marker = "_" + server + "_";
  for (const auto& entry : std::filesystem::directory_iterator(kSemaphoreFolder, error)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(kSemaphorePrefix) && file.find(marker) != std::string::npos) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// libjack reports every refused connection on standard error while a server comes up.
void quiet(const char*) {}

bool exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

PrivateJackServer::~PrivateJackServer() {
  // A killed server stays in jackd's registry of servers, which holds eight and reclaims an entry
  // only for a server of the same name: one more start and a clean stop give the entry back.
  if (killed_ && pid_ <= 0) start();
  stop();
}

void PrivateJackServer::chooseAbsentServer() { setenv(kServerNameVariable, (uniqueName() + "-absent").c_str(), 1); }

bool PrivateJackServer::start(uint32_t rate, uint32_t period) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  if (name_.empty()) name_ = uniqueName();
  setenv(kServerNameVariable, name_.c_str(), 1);
  std::string rateText = std::to_string(rate);
  std::string periodText = std::to_string(period);
  std::vector<char*> argv;
  for (const char* argument : kServerArguments) argv.push_back(const_cast<char*>(argument));
  argv[kServerNameArgument] = name_.data();
  argv[kServerRateArgument] = rateText.data();
  argv[kServerPeriodArgument] = periodText.data();
  argv.push_back(nullptr);
  // The server's banner and driver chatter would bury the test output. The server is told to end
  // (SIGTERM, so it leaves jackd's registry of servers tidy) when the test process dies, even by
  // a crash: an orphaned server keeps one of the eight places in that registry for good. (The
  // signal follows the thread that forked: tests start servers on their main thread.) After fork
  // only async-signal-safe calls are made.
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent died before the request took hold
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (quiet >= 0) close(quiet);
  if (pid_ < 0) {
    pid_ = -1;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(pid_)) {
      pid_ = -1;
      return false;
    }
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    if (jack_client_t* probe = jack_client_open(kProbeClientName, options, &status, name_.c_str())) {
      jack_client_close(probe);
      return true;
    }
    std::this_thread::sleep_for(kPoll);
  }
  stop();
  return false;
}

void PrivateJackServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  killed_ = true;
  removeLeftSemaphores(name_);
}

void PrivateJackServer::pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateJackServer::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void PrivateJackServer::stop() {
  resume();  // a stopped process would not act on SIGTERM
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  while (!exited(pid_)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  pid_ = -1;
  killed_ = false;
  removeLeftSemaphores(name_);
}

}  // namespace ravo::platform::testing
