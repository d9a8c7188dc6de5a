#pragma once
// What the service supervisor and the quit sequence ask of the platform, as small interfaces the
// GTK shell implements and the tests fake. Everything here is called on the main thread, and every
// callback a port receives must be run on the main thread too: the shell hands results over from
// its worker threads (HTTP replies, child exit) to the main loop before calling back. No port
// reports by throwing; failures are values (an error text, an empty optional) or are ignored
// where the application ignores them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravo::desktop {

class Clock {
public:
  virtual ~Clock() = default;
  // Monotonic: the readiness limit must not jump with the wall clock.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// A timer on the main loop. Cancelling, or destroying the handle, stops it for good; a timer
// that fires after its owner is gone would touch freed state. A tick may cancel or destroy its
// own handle (a poll that has found what it waited for), so the shell must not touch the timer's
// state after running the tick.
class TimerHandle {
public:
  virtual ~TimerHandle() = default;
  virtual void cancel() = 0;
};

class Scheduler {
public:
  virtual ~Scheduler() = default;
  // First tick one interval from now, then every interval until cancelled.
  virtual std::unique_ptr<TimerHandle> repeating(std::chrono::steady_clock::duration interval,
                                                 std::function<void()> tick) = 0;
  // Fires once, `delay` from now, unless cancelled first.
  virtual std::unique_ptr<TimerHandle> once(std::chrono::steady_clock::duration delay, std::function<void()> fire) = 0;
};

enum class ProcessSignal { terminate, kill };  // SIGTERM, SIGKILL

// The started service. `running` turns false when the child has ended, no later than the exit
// notification is delivered.
class ServiceProcess {
public:
  virtual ~ServiceProcess() = default;
  virtual int pid() const = 0;
  virtual bool running() const = 0;
};

struct ServiceCommand {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  // Standard output and standard error both go here; standard input is the null device. The
  // environment and working folder are inherited.
  int logFd = -1;
};

struct ProcessStart {
  std::unique_ptr<ServiceProcess> process;  // empty when the start failed
  std::string error;                        // the platform's text when it failed
};

class ProcessLauncher {
public:
  virtual ~ProcessLauncher() = default;
  // Starts the child as the leader of its own process group, so that signalling the group reaches
  // the engines it started and never this application. `exited` runs once, on the main thread,
  // after the child has ended; it is never called for a start that failed.
  virtual ProcessStart start(const ServiceCommand& command, std::function<void()> exited) = 0;
  // kill(pid, …) and kill(-group, …); a process or group that no longer exists is not an error.
  virtual void signalProcess(int pid, ProcessSignal signal) = 0;
  virtual void signalGroup(int group, ProcessSignal signal) = 0;
  // getpid(): the service watches its parent through it.
  virtual int currentProcessId() const = 0;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
public:
  // Receives the reply body, or nothing when no data came (error, time-out after 60 s).
  using ReplyHandler = std::function<void(std::optional<std::string> body)>;

  virtual ~HttpClient() = default;
  // Sent without waiting; default cache policy, 60 s limit. With an empty `done` the reply and
  // any error are dropped.
  virtual void post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                    ReplyHandler done) = 0;
  // `ignoreCache` asks for a fresh answer rather than a locally cached one.
  virtual void get(const std::string& url, const HttpHeaders& headers, bool ignoreCache, ReplyHandler done) = 0;
};

// The window's two faces: the start-up label and the web view that shows the workspace.
class ServiceView {
public:
  virtual ~ServiceView() = default;
  // Sets the label's text and shows it above the web view.
  virtual void showLabel(std::string_view text) = 0;
  virtual void hideWebView() = 0;
  virtual void showWebView() = 0;
  virtual void loadUrl(const std::string& url) = 0;
};

class ReadyFileReader {
public:
  virtual ~ReadyFileReader() = default;
  // The whole file, or nothing when it does not exist or cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path& path) = 0;
  virtual void remove(const std::filesystem::path& path) = 0;  // errors ignored
};

class ResultFileWriter {
public:
  virtual ~ResultFileWriter() = default;
  virtual void write(const std::filesystem::path& path, const std::string& text) = 0;  // errors ignored
};

class RuntimeFolders {
public:
  virtual ~RuntimeFolders() = default;
  // The user's temporary folder.
  virtual std::filesystem::path temporaryFolder() const = 0;
  // Creates the folder with permissions exactly 0700; the error text when it cannot.
  virtual std::optional<std::string> createPrivateFolder(const std::filesystem::path& path) = 0;
  // Removes the folder and everything in it; errors ignored.
  virtual void removeTree(const std::filesystem::path& path) = 0;
};

struct LogOpening {
  int fd = -1;        // valid when `error` is empty
  std::string error;
};

// "desktop.log" of the data folder: the shell rotates the previous run's log and opens a fresh
// owner-only file for the service to write into.
class ServiceLog {
public:
  virtual ~ServiceLog() = default;
  virtual LogOpening open(const std::filesystem::path& dataFolder) = 0;
  virtual void close() = 0;  // errors ignored; nothing when it was never opened
};

class ApplicationPort {
public:
  virtual ~ApplicationPort() = default;
  // Starts the ordinary quit, as the Quit menu item does; the shell answers it by asking
  // QuitSequence::shouldTerminate.
  virtual void requestTermination() = 0;
  // Lets a termination that was answered "later" go ahead. Ignored when none is waiting.
  virtual void replyToDeferredTermination() = 0;
};

// Where each heartbeat's voice state goes (the status item's listener states).
class ListenerStateSink {
public:
  virtual ~ListenerStateSink() = default;
  virtual void listenerState(const std::string& path, const std::string& state) = 0;
};

// The last things done before the process exits, besides the service's own files.
class TerminationHooks {
public:
  virtual ~TerminationHooks() = default;
  // Removes a whole user-defaults domain (the smoke test's throw-away one).
  virtual void removeDefaultsDomain(const std::string& domain) = 0;
  // Unregisters the wake observer, then the sleep observer, where they were registered.
  virtual void removeSleepWakeObservers() = 0;
};

}  // namespace ravo::desktop
