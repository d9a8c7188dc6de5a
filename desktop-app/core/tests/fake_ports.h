/*
 * Lets supervisor and quit code run on one thread with no real clock, child process, network or
 * disk. FakePlatform owns the journal and the fakes and hands them out as port bundles; the code
 * under test calls the fakes, which record calls and give preset answers. The test drives the
 * other direction: it advances the loop to fire timers, calls exitService to deliver a child exit,
 * and invokes a stored GET callback to deliver a reply. Fakes built with the journal hold a
 * reference to it, so it must outlive them.
 */
#pragma once
// Hand-written fakes of the supervisor's platform ports: a fake main loop whose clock moves only
// when a test advances it, a child process the test ends on demand, and recorders for HTTP,
// the window and the files. Every fake appends to one shared journal so tests can check order
// across ports.
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/quit_sequence.h"
#include "ravo/desktop/service_supervisor.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ravo::desktop::testing {

using Journal = std::vector<std::string>;

// Clock and scheduler in one: timers fire in due order as `advance` moves time forward.
class FakeMainLoop : public Clock, public Scheduler {
public:
  std::chrono::steady_clock::time_point now() const override { return now_; }

  std::unique_ptr<TimerHandle> repeating(std::chrono::steady_clock::duration interval,
                                         std::function<void()> tick) override {
    return add(interval, std::move(tick), true);
  }
  std::unique_ptr<TimerHandle> once(std::chrono::steady_clock::duration delay, std::function<void()> fire) override {
    return add(delay, std::move(fire), false);
  }

  // Runs the timers due up to and including now plus `by`, one per pass, so a tick can add or
  // cancel timers and the next pass takes that into account. Advancing 10 s over a 4 s repeating
  // timer added at 0 fires it at 4 and 8, leaves it due at 12 and ends with the clock at 10. A
  // repeating interval must be above zero, or the due time never moves past the end and the loop
  // does not finish by itself.
  void advance(std::chrono::steady_clock::duration by) {
    const auto until = now_ + by;
    while (true) {
      std::shared_ptr<Timer> next;
      for (const auto& timer : timers_) {
        // The strict less-than keeps the first match, so timers due at the same moment fire in the
        // order they were added.
        if (!timer->cancelled && timer->due <= until && (!next || timer->due < next->due)) next = timer;
      }
      if (!next) break;
      // The clock stands at the due time while the work runs, so now() inside a tick, and a timer
      // started there, count from that moment and not from the end of the advance.
      now_ = next->due;
      // The timer is moved on or retired before its work runs, so a callback that asks for
      // activeTimers already finds a fired one-shot timer gone.
      if (next->repeats) {
        next->due += next->interval;
      } else {
        next->cancelled = true;
      }
      auto work = next->work;  // the tick may destroy its own handle
      work();
    }
    now_ = until;
    // Cancelling only sets a flag; the entries themselves leave the list here, at the end of an
    // advance.
    std::erase_if(timers_, [](const auto& timer) { return timer->cancelled; });
  }

  // Counts the timers that can still fire. The flag has to be checked because cancelled entries
  // stay in the list until the next advance.
  size_t activeTimers() const {
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return !t->cancelled; }));
  }

private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::chrono::steady_clock::duration interval;
    std::function<void()> work;
    bool repeats = false;
    bool cancelled = false;
  };
  // Destroying the handle cancels the timer, so the caller must keep the returned pointer for as
  // long as the timer should fire. Sharing the Timer keeps cancel valid after the loop has dropped
  // its own entry.
  class Handle : public TimerHandle {
  public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    ~Handle() override { cancel(); }
    void cancel() override { timer_->cancelled = true; }

  private:
    std::shared_ptr<Timer> timer_;
  };

  // The first firing comes one full interval after now, for repeating timers as well.
  std::unique_ptr<TimerHandle> add(std::chrono::steady_clock::duration interval, std::function<void()> work,
                                   bool repeats) {
    auto timer = std::make_shared<Timer>(Timer{now_ + interval, interval, std::move(work), repeats, false});
    timers_.push_back(timer);
    return std::make_unique<Handle>(timer);
  }

  std::chrono::steady_clock::time_point now_{};
  std::vector<std::shared_ptr<Timer>> timers_;
};

// Reads the running flag through a pointer shared with the launcher, so exitService changes what
// an already handed out process reports.
class FakeProcess : public ServiceProcess {
public:
  FakeProcess(int pid, std::shared_ptr<bool> running) : pid_(pid), running_(std::move(running)) {}
  int pid() const override { return pid_; }
  bool running() const override { return *running_; }

private:
  int pid_;
  std::shared_ptr<bool> running_;
};

// The two ids differ so that a test can tell a signal to the service from one aimed at the app's
// own id.
inline constexpr int kFakeServicePid = 4321;
inline constexpr int kFakeOwnPid = 777;

class FakeLauncher : public ProcessLauncher {
public:
  explicit FakeLauncher(Journal& journal) : journal_(journal) {}

  // The command is recorded even when the start is set to fail, so tests can count attempts. On
  // failure the process is null, the exit callback is not stored and the running flag stays as it
  // was. One flag and one callback serve the whole launcher, so a second start replaces the
  // callback of the first.
  ProcessStart start(const ServiceCommand& command, std::function<void()> exited) override {
    started.push_back(command);
    if (!startError.empty()) return {nullptr, startError};
    exited_ = std::move(exited);
    *running_ = true;
    return {std::make_unique<FakeProcess>(kFakeServicePid, running_), ""};
  }
  // Signals are recorded and nothing more: the child keeps running until the test calls
  // exitService, so a test can play out a child that does not react to SIGTERM.
  void signalProcess(int pid, ProcessSignal signal) override { record("process", pid, signal); }
  void signalGroup(int group, ProcessSignal signal) override { record("group", group, signal); }
  int currentProcessId() const override { return kFakeOwnPid; }

  // The child ends: it stops running, then the exit reaches the main thread.
  void exitService() {
    *running_ = false;
    // The flag is already false here, so the callback sees running() return false. Before a
    // successful start there is no callback to call.
    if (exited_) exited_();
  }

  // Empty lets start succeed; other text makes it fail with that text.
  std::string startError;
  std::vector<ServiceCommand> started;
  std::vector<std::string> signals;

private:
  // Terminating group 4321 adds "group 4321 SIGTERM" to `signals` and "signal group 4321 SIGTERM"
  // to the journal.
  void record(const std::string& target, int id, ProcessSignal signal) {
    const std::string entry =
        target + " " + std::to_string(id) + (signal == ProcessSignal::terminate ? " SIGTERM" : " SIGKILL");
    signals.push_back(entry);
    journal_.push_back("signal " + entry);
  }

  Journal& journal_;
  std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
  std::function<void()> exited_;
};

struct SentPost {
  std::string url;
  HttpHeaders headers;
  std::string body;
};

// A GET still waiting for its answer: the test calls `done` when it wants the reply to arrive,
// with nullopt standing for no body.
struct SentGet {
  std::string url;
  HttpHeaders headers;
  bool ignoreCache = false;
  std::function<void(std::optional<std::string>)> done;
};

class FakeHttp : public HttpClient {
public:
  explicit FakeHttp(Journal& journal) : journal_(journal) {}
  // The reply handler is dropped, so a POST is never answered here.
  void post(const std::string& url, const HttpHeaders& headers, const std::string& body,
            ReplyHandler /*done*/) override {
    posts.push_back({url, headers, body});
    journal_.push_back("POST " + url);
  }
  // GETs go into `gets` and not into the journal, so expected journals do not list them.
  void get(const std::string& url, const HttpHeaders& headers, bool ignoreCache,
           std::function<void(std::optional<std::string>)> done) override {
    gets.push_back({url, headers, ignoreCache, std::move(done)});
  }
  std::vector<SentPost> posts;
  std::vector<SentGet> gets;

private:
  Journal& journal_;
};

class FakeView : public ServiceView {
public:
  explicit FakeView(Journal& journal) : journal_(journal) {}
  void showLabel(std::string_view text) override {
    labels.emplace_back(text);
    journal_.push_back("label " + std::string(text));
  }
  void hideWebView() override { journal_.push_back("hide web view"); }
  void showWebView() override { journal_.push_back("show web view"); }
  void loadUrl(const std::string& url) override {
    loaded.push_back(url);
    journal_.push_back("load " + url);
  }
  std::vector<std::string> labels;
  std::vector<std::string> loaded;

private:
  Journal& journal_;
};

class FakeReadyFiles : public ReadyFileReader {
public:
  std::optional<std::string> read(const std::filesystem::path& path) override {
    // Counted before the lookup, so reads of an absent file count too.
    ++reads;
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  void remove(const std::filesystem::path& path) override {
    removed.push_back(path);
    files.erase(path);
  }
  std::map<std::filesystem::path, std::string> files;
  std::vector<std::filesystem::path> removed;
  int reads = 0;
};

class FakeResults : public ResultFileWriter {
public:
  void write(const std::filesystem::path& path, const std::string& text) override { written.push_back({path, text}); }
  std::vector<std::pair<std::filesystem::path, std::string>> written;
};

class FakeFolders : public RuntimeFolders {
public:
  explicit FakeFolders(Journal& journal) : journal_(journal) {}
  std::filesystem::path temporaryFolder() const override { return "/tmp-fake"; }
  // The attempt is recorded whether or not it is set to fail, and nullopt means success. No folder
  // is made on disk.
  std::optional<std::string> createPrivateFolder(const std::filesystem::path& path) override {
    created.push_back(path);
    if (!createError.empty()) return createError;
    return std::nullopt;
  }
  void removeTree(const std::filesystem::path& path) override { journal_.push_back("remove tree " + path.string()); }
  std::string createError;
  std::vector<std::filesystem::path> created;

private:
  Journal& journal_;
};

// Just a number to compare with: no file is opened for it, so tests must not write to it or close
// it.
inline constexpr int kFakeLogFd = 9;

class FakeLog : public ServiceLog {
public:
  explicit FakeLog(Journal& journal) : journal_(journal) {}
  // A set openError gives descriptor -1 with that text. Closing is journaled but opening is not;
  // tests look in `openedFor` instead.
  LogOpening open(const std::filesystem::path& dataFolder) override {
    openedFor.push_back(dataFolder);
    if (!openError.empty()) return {-1, openError};
    return {kFakeLogFd, ""};
  }
  void close() override { journal_.push_back("close log"); }
  std::string openError;
  std::vector<std::filesystem::path> openedFor;

private:
  Journal& journal_;
};

// Both calls only count and journal, so the test carries on after a termination request and can
// inspect what followed.
class FakeApplication : public ApplicationPort {
public:
  explicit FakeApplication(Journal& journal) : journal_(journal) {}
  void requestTermination() override {
    ++terminationRequests;
    journal_.push_back("request termination");
  }
  void replyToDeferredTermination() override {
    ++deferredReplies;
    journal_.push_back("terminate reply");
  }
  int terminationRequests = 0;
  int deferredReplies = 0;

private:
  Journal& journal_;
};

class FakeListeners : public ListenerStateSink {
public:
  void listenerState(const std::string& path, const std::string& state) override { states.push_back({path, state}); }
  std::vector<std::pair<std::string, std::string>> states;
};

class FakeHooks : public TerminationHooks {
public:
  explicit FakeHooks(Journal& journal) : journal_(journal) {}
  void removeDefaultsDomain(const std::string& domain) override { journal_.push_back("remove domain " + domain); }
  void removeSleepWakeObservers() override { journal_.push_back("remove observers"); }

private:
  Journal& journal_;
};

// Every fake wired to one supervisor and one quit sequence.
struct FakePlatform {
  // Must stay the first member: members are built in declaration order and destroyed in reverse,
  // so the journal exists for as long as the fakes that refer to it.
  Journal journal;
  FakeMainLoop loop;
  FakeLauncher launcher{journal};
  FakeHttp http{journal};
  FakeView view{journal};
  FakeReadyFiles readyFiles;
  FakeResults results;
  FakeFolders folders{journal};
  FakeLog log{journal};
  FakeApplication application{journal};
  FakeListeners listeners;
  FakeHooks hooks{journal};

  // The loop is passed twice, as clock and as scheduler, so the time the supervisor reads and the
  // timers it starts move together.
  SupervisorPorts supervisorPorts() {
    return {loop, loop, launcher, http, view, readyFiles, results, folders, log, application, listeners};
  }
  // Hands out the same fakes as supervisorPorts, so quit steps and supervisor steps land in one
  // journal in the order they happened.
  QuitPorts quitPorts() { return {loop, launcher, http, view, log, folders, hooks}; }
};

}  // namespace ravo::desktop::testing
