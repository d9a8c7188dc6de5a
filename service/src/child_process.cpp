#include "child_process.h"

#include "ravo/json_line.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ravo::service {

namespace {
constexpr const char* kCannotStartMessage = "The program could not be started: ";

// An end at -1 is not open, so close() may be called on a pipe that never opened, or twice. There
// is no destructor: whoever opens a pipe closes both ends or hands them on.
struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of spawned programs; the copies dup2 makes onto the
    // standard streams do not carry the flag, so those alone reach the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

// The pointers lead into `program` and `arguments`, so both must outlive the vector. "probe" with
// {"a.wav"} gives {"probe", "a.wav", nullptr}; the null marks the end of the list.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A child that exits with 3 gives 3; one ended by a signal has no exit code and gives -1.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The service blocks its ending signals in every thread and ignores SIGPIPE; an engine must start
// with neither, or it could not be asked to end. It must not inherit the service's open
// connections either, which would keep a page's connection open for the engine's life.
class SpawnSettings {
public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the default action has to be asked for by
    // name.
    for (int signal : {SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn disregards both signal sets above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // After the standard streams are set up: everything else the service holds stays behind.
  void closeTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Reads what is available into `into`; false at end of file or on an error other than EINTR.
bool drain(int fd, std::string& into) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Starts a one-shot tool with /dev/null, `out` and `err` as its standard streams. Unlike an
// engine, a tool never reads its input, so nothing tells it when the service is gone: it is
// given the service's death as SIGTERM, or a service killed mid-conversion would leave it
// running on and its half-written file behind. The parent-death signal is the spawning thread's,
// which waits for the tool to end, so only the end of the service sends it. Between fork and exec
// only async-signal-safe calls are made; an exec failure comes back through a close-on-exec pipe.
// Returns the tool's pid, or -1 with `error` set.
pid_t spawnTool(const std::string& program, char* const argv[], int out, int err, int& error) {
  Pipe report;
  if (!report.open()) {
    error = errno;
    return -1;
  }
  const pid_t service = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report.read);
    int failure = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != service) failure = ESRCH;  // already gone
    if (failure == 0) {
      const int input = ::open("/dev/null", O_RDONLY);
      if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) failure = errno;
    }
    if (failure == 0) {
      // Everything else the service holds stays behind, but the report pipe (closed by the exec).
      if (report.write > 3) ::close_range(3, static_cast<unsigned>(report.write) - 1, 0);
      ::close_range(static_cast<unsigned>(std::max(report.write, 2)) + 1, ~0U, 0);
      // As posix_spawn does for the engines: no blocked signals, the ending ones at their defaults.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int signal : {SIGTERM, SIGINT, SIGPIPE}) ::signal(signal, SIG_DFL);
      ::execve(program.c_str(), argv, environ);
      failure = errno;
    }
    [[maybe_unused]] const ssize_t written = ::write(report.write, &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report.write);
  if (pid < 0) {
    error = errno;
    ::close(report.read);
    return -1;
  }
  int failure = 0;
  ssize_t got = 0;
  while ((got = ::read(report.read, &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report.read);
  if (got == sizeof failure) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error = failure;
    return -1;
  }
  return pid;
}
}  // namespace

std::variant<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(
    const std::string& program, const std::vector<std::string>& arguments) {
  // A child that ends must show up as a failed write, not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe in, out;
  if (!in.open() || !out.open()) {
    const int error = errno;
    in.close();
    out.close();
    return kCannotStartMessage + std::string(std::strerror(error));
  }
  SpawnSettings spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out.write, 1);
  spawn.closeTheRest();
  auto argv = argumentVector(program, arguments);
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  const int rc = ::posix_spawn(&child->pid_, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
  ::close(in.read);
  ::close(out.write);
  // The child's ends are closed first, since a write end kept here would hide the end of its
  // output. These two are handed over before rc is checked, so that after a failed spawn the
  // destructor closes them; the pid of -1 then tells finish there is nothing to wait for.
  child->input_ = in.write;
  child->output_ = out.read;
  if (rc != 0) {
    child->pid_ = -1;
    return kCannotStartMessage + std::string(std::strerror(rc));
  }
  return child;
}

ChildProcess::~ChildProcess() {
  // The output is closed only after the child is reaped, so a child still printing during its
  // grace does not meet a broken pipe.
  finish(std::chrono::milliseconds(2000));
  if (output_ >= 0) ::close(output_);
}

bool ChildProcess::writeLine(const std::string& line) {
  const int input = input_.load();
  if (input < 0) return false;
  return writeAll(input, line + "\n");
}

// A read may bring half a line or several, so the rest waits in pending_: after "a\nbc" the first
// call returns "a" and "bc" stays until its line feed comes. Whole lines already held are still
// returned after the end of output; a last piece without a line feed is not.
std::optional<std::string> ChildProcess::readLine() {
  for (;;) {
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (endOfOutput_ || !drain(output_, pending_)) {
      endOfOutput_ = true;
      return std::nullopt;
    }
  }
}

bool ChildProcess::running() {
  std::lock_guard lock(reapMutex_);
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // This waitpid has reaped the child, so the status is stored for finish, which must not wait for
  // the same pid again.
  status_ = exitStatusOf(status);
  return false;
}

void ChildProcess::closeInput() {
  // Swapping in -1 in one step means that of several callers at once only one gets the descriptor
  // to close.
  const int input = input_.exchange(-1);
  if (input >= 0) ::close(input);
}

int ChildProcess::finish(std::chrono::milliseconds grace) {
  closeInput();
  // Held through all the waits below, so running() on another thread blocks until the child is
  // reaped.
  std::lock_guard lock(reapMutex_);
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  const auto step = std::chrono::milliseconds(10);
  auto waitFor = [&](std::chrono::milliseconds limit) -> bool {
    // waitpid has no time limit, so it is asked every 10 ms: a limit of 2000 ms gives up to 201
    // tries, and a limit of 0 still gives one.
    for (auto waited = std::chrono::milliseconds(0); waited <= limit; waited += step) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      // ECHILD means there is no such child left to wait for; it counts as ended, with its status
      // unknown (-1).
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        status_ = r == pid_ ? exitStatusOf(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(step);
    }
    return false;
  };
  if (waitFor(grace)) return *status_;
  ::kill(pid_, SIGTERM);
  if (waitFor(std::chrono::milliseconds(2000))) return *status_;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait may block; only an interruption repeats it.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = -1;
  return -1;
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments) {
  std::signal(SIGPIPE, SIG_IGN);
  ToolResult result;
  Pipe out, err;
  if (!out.open() || !err.open()) {
    result.errors = kCannotStartMessage + std::string(std::strerror(errno));
    out.close();
    err.close();
    return result;
  }
  auto argv = argumentVector(program, arguments);
  int error = 0;
  const pid_t pid = spawnTool(program, argv.data(), out.write, err.write, error);
  ::close(out.write);
  ::close(err.write);
  if (pid < 0) {
    ::close(out.read);
    ::close(err.read);
    result.errors = kCannotStartMessage + std::string(std::strerror(error));
    return result;
  }
  // Both pipes are read together, so a tool that fills one while we wait on the other never stalls.
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* into[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain(fds[i].fd, *into[i])) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = exitStatusOf(status);
  return result;
}

}  // namespace ravo::service
