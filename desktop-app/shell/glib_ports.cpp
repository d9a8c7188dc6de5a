#include "glib_ports.h"

#include "ravo/desktop/log_files.h"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace ravo::desktop::shell {

namespace {

// The callback data of one timer source. GLib frees it only after a running dispatch has
// returned, so a tick that cancels its own handle still finishes on live state.
struct TimerTick {
  std::function<void()> run;
  bool repeats = false;
};

gboolean runTick(gpointer data) {
  auto* tick = static_cast<TimerTick*>(data);
  const bool repeats = tick->repeats;  // read first: the tick may cancel this source
  tick->run();
  return repeats ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeTick(gpointer data) { delete static_cast<TimerTick*>(data); }

// Holds its own reference to the source, so cancelling a source that has already fired (a
// one-shot timer) or destroying the handle twice is harmless.
class SourceTimer final : public TimerHandle {
public:
  explicit SourceTimer(GSource* source) : source_(source) {}
  ~SourceTimer() override { cancel(); }
  SourceTimer(const SourceTimer&) = delete;
  SourceTimer& operator=(const SourceTimer&) = delete;

  void cancel() override {
    if (source_ == nullptr) return;
    GSource* source = source_;
    source_ = nullptr;
    g_source_destroy(source);
    g_source_unref(source);
  }

private:
  GSource* source_;
};

std::unique_ptr<TimerHandle> startTimer(std::chrono::steady_clock::duration interval, std::function<void()> run,
                                        bool repeats) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
  GSource* source = g_timeout_source_new(static_cast<guint>(ms < 0 ? 0 : ms));
  g_source_set_callback(source, runTick, new TimerTick{std::move(run), repeats}, freeTick);
  g_source_attach(source, nullptr);
  return std::make_unique<SourceTimer>(source);
}

// The spawned service. `running` is shared with its child watch, which clears it before the exit
// notification runs.
class SpawnedProcess final : public ServiceProcess {
public:
  SpawnedProcess(int pid, std::shared_ptr<bool> running) : pid_(pid), running_(std::move(running)) {}
  int pid() const override { return pid_; }
  bool running() const override { return *running_; }

private:
  int pid_;
  std::shared_ptr<bool> running_;
};

struct ChildWatch {
  std::shared_ptr<bool> running;
  std::function<void()> exited;
};

void childEnded(GPid, gint, gpointer data) {
  auto* watch = static_cast<ChildWatch*>(data);
  *watch->running = false;
  // GLib has reaped the child already; nothing is left to close.
  if (watch->exited) watch->exited();
}

void freeChildWatch(gpointer data) { delete static_cast<ChildWatch*>(data); }

int signalNumber(ProcessSignal signal) { return signal == ProcessSignal::kill ? SIGKILL : SIGTERM; }

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

std::unique_ptr<TimerHandle> MainLoopScheduler::repeating(std::chrono::steady_clock::duration interval,
                                                          std::function<void()> tick) {
  return startTimer(interval, std::move(tick), true);
}

std::unique_ptr<TimerHandle> MainLoopScheduler::once(std::chrono::steady_clock::duration delay,
                                                     std::function<void()> fire) {
  return startTimer(delay, std::move(fire), false);
}

ProcessStart SpawnLauncher::start(const ServiceCommand& command, std::function<void()> exited) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (command.logFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, command.logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, command.logFd, STDERR_FILENO);
  }
  // Its own group (group id = its pid), so signalling the group reaches the engines it starts and
  // never this application; with the signal mask and dispositions GLib and WebKit changed here
  // put back to the defaults.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  const std::string executable = command.executable.string();
  std::vector<std::string> words;
  words.reserve(command.arguments.size() + 1);
  words.push_back(executable);
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return {nullptr, errorText(error)};

  auto running = std::make_shared<bool>(true);
  g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, childEnded, new ChildWatch{running, std::move(exited)},
                         freeChildWatch);
  return {std::make_unique<SpawnedProcess>(pid, running), {}};
}

void SpawnLauncher::signalProcess(int pid, ProcessSignal signal) {
  if (pid > 0) ::kill(pid, signalNumber(signal));
}

void SpawnLauncher::signalGroup(int group, ProcessSignal signal) {
  // kill(0 or -1, …) would reach this application's own group or every process.
  if (group > 1) ::kill(-group, signalNumber(signal));
}

int SpawnLauncher::currentProcessId() const { return static_cast<int>(::getpid()); }

std::optional<std::string> FileReadyReader::read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

void FileReadyReader::remove(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void FileResultWriter::write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::filesystem::path TemporaryRuntimeFolders::temporaryFolder() const { return g_get_tmp_dir(); }

std::optional<std::string> TemporaryRuntimeFolders::createPrivateFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return errorText(errno);
  // The umask may have taken bits away; the mode must be exactly 0700 either way.
  if (::chmod(path.c_str(), 0700) != 0) return errorText(errno);
  return std::nullopt;
}

void TemporaryRuntimeFolders::removeTree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

LogOpening DataFolderLog::open(const std::filesystem::path& dataFolder) {
  close();
  LogOpening opening = prepareLogFile(dataFolder);
  if (opening.error.empty()) fd_ = opening.fd;
  return opening;
}

void DataFolderLog::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ravo::desktop::shell
