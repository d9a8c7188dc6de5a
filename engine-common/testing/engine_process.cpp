/*
 * Starts an engine as a child process and talks to it through three pipes, one each for its input,
 * output and errors. Reads wait with poll against a deadline, and output beyond the line asked for
 * stays buffered for the next call. Closing the input tells the child that no more requests
 * follow; the destructor relies on this before it resorts to killing.
 */
#include "engine_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ravo::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative timeout would make poll wait forever.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

EngineProcess::EngineProcess(const std::string& program, const std::vector<std::string>& arguments) {
  // Writing to a child that has exited must fail with EPIPE, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but the copies made by dup2 are not, so the child keeps only
  // descriptors 0, 1 and 2 of these pipes. The parent closes its copies of the child's ends below;
  // otherwise it would never see the end of the child's output.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

EngineProcess::~EngineProcess() {
  // Closing the input first lets the child finish by itself. It gets up to 5 seconds before
  // SIGKILL, and the second wait collects its exit status so that no zombie remains.
  closeInput();
  if (!exitStatus_ && pid_ > 0) {
    if (!waitExit(Duration(5000))) {
      ::kill(pid_, SIGKILL);
      waitExit(Duration(5000));
    }
  }
  if (output_ >= 0) ::close(output_);
  if (errors_ >= 0) ::close(errors_);
}

bool EngineProcess::write(const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(input_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void EngineProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  // Makes a second call harmless, including the one from the destructor.
  input_ = -1;
}

// The timeout covers the whole line, not each chunk. If a chunk brings "a\nb", this returns "a"
// and keeps "b" in `pending_`. Nothing is returned on timeout, error or end of output, even when
// an unfinished line is buffered.
std::optional<std::string> EngineProcess::readLine(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{output_, POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

// Collects until the child's error stream ends or the timeout passes, and returns what has arrived
// either way.
std::string EngineProcess::readAllErrors(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string text;
  for (;;) {
    pollfd p{errors_, POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return text;
    char chunk[4096];
    ssize_t n = ::read(errors_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<int> EngineProcess::waitExit(Duration timeout) {
  // A child can be reaped only once, so the status is remembered for later calls.
  if (exitStatus_) return exitStatus_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An exit code of 3 gives 3; a child ended by a signal gives -1.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exitStatus_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ravo-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace ravo::testing
