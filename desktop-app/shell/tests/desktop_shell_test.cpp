// The desktop application on a real (virtual) display: its test build is started against the real
// local service, or a stand-in where a fault has to be provoked, and watched through its test
// control and the journal of the requests it sends to the service.
#include "ravo/desktop/app_texts.h"
#include "ravo/desktop/listener_states.h"
#include "ravo/desktop/log_files.h"
#include "ravo/desktop/page_events.h"
#include "ravo/desktop/service_messages.h"
#include "ravo/desktop/update_state.h"
#include "ravo/desktop/workspace_bridge.h"
#include "throwaway_home.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace ravo::desktop;

// The default limit of waitForState, and so of waitForPage. A wait returns as soon as its
// condition holds, so the full 30 s are spent only when the awaited state does not come.
constexpr auto kStartLimit = 30s;

using ravo::desktop::test_home::fileText;
using ravo::desktop::test_home::Scratch;

// Looks the process up in /proc instead of signalling it, so it also works for the service, which
// is the application's child and cannot be waited for from here.
bool processAlive(int pid) {
  // A zombie still answers kill(0); its state letter in /proc tells it apart.
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  // An empty text is taken to mean that the process has no /proc entry left.
  if (stat.empty()) return false;
  // The command name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the search runs from the end. In "42 (a) b) S 1" the last ')' is the one after b, and the
  // letter two places on is S. A text too short to hold a state letter counts as alive.
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Polls `condition` every 20 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition, Clock::duration limit) {
  // The limit is checked between calls, not during them: a condition that takes long itself can
  // carry the wait past the limit.
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline catches a condition that came true during the final sleep. It
  // also means that a limit of zero still tests the condition once.
  return condition();
}

// A resources folder whose "service" is the stand-in, started in the given mode.
fs::path standInResources(const Scratch& scratch) {
  const fs::path resources = scratch.root() / "stand-in-resources";
  // The program has to sit at this path below the resources folder, because the application is
  // handed only the folder and finds the service in it by itself.
  const fs::path program = resources / "service/RavoToneService/RavoToneService";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nexec python3 " << RAVO_STAND_IN_SERVICE << " \"$@\"\n";
  // A newly written file has no execute permission; without it the application could not launch
  // the script.
  fs::permissions(program, fs::perms::owner_all);
  return resources;
}

// One launch of the application, from spawn to exit. The control socket, the journal and the
// output file take their names from `name`, so two launches can share one Scratch as long as their
// names differ. The Scratch is held by reference and has to outlive the App, which the tests
// ensure by declaring it first.
class App {
public:
  struct Options {
    std::optional<fs::path> resources;  // the bundle's own when absent
    // Appended after the scratch folder's variables and the control's own ones.
    std::vector<std::pair<std::string, std::string>> environment;
  };

  // Returns as soon as the process is spawned, when the control socket may not exist yet. Callers
  // therefore begin with one of the waits, which treat a missing answer as "not yet".
  App(const Scratch& scratch, Options options, std::string name = "app") : scratch_(scratch) {
    socket_ = scratch.root() / (name + ".control");
    journal_ = scratch.root() / (name + ".journal");
    output_ = scratch.root() / (name + ".output");
    std::vector<std::string> variables = scratch.environment();
    variables.push_back("RAVO_DESKTOP_TEST_CONTROL=" + socket_.string());
    variables.push_back("RAVO_DESKTOP_TEST_JOURNAL=" + journal_.string());
    if (options.resources) variables.push_back("RAVO_DESKTOP_TEST_RESOURCES=" + options.resources->string());
    for (const auto& [key, value] : options.environment) variables.push_back(key + "=" + value);
    // These pointers refer to the text inside `variables`, so nothing may be added to that vector
    // or changed in it from here until posix_spawn has returned.
    std::vector<char*> envp;
    for (auto& text : variables) envp.push_back(text.data());
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: descriptor 1 is first opened on the output file, then descriptor 2 is made
    // a copy of it, so both streams end up in the same file.
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = RAVO_DESKTOP_UNDER_TEST;
    char* argv[] = {program.data(), nullptr};
    // `envp` replaces the whole environment. A variable of the test process reaches the
    // application only if the scratch folder's list contains it. The result is the error number
    // itself; errno is not used.
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the pid is unspecified, and -1 marks that there is no process to wait
    // for or to kill.
    if (error != 0) pid_ = -1;
  }

  // The service's pid is known here only if some state() reply carried it. processAlive is asked
  // first, so a service that has already ended is not signalled.
  ~App() {
    // A failed test may leave the application or its service running: neither may outlive it.
    if (servicePid_ > 0 && processAlive(servicePid_)) ::kill(servicePid_, SIGKILL);
    // A pid of 0 or below would make kill address a group of processes instead of one. Once
    // exitStatus_ is set the process has been reaped and its number may belong to another process,
    // so it is left alone.
    if (pid_ > 0 && !exitStatus_) {
      ::kill(pid_, SIGKILL);
      // Reaps the killed child so that no zombie stays behind. The wait can block because SIGKILL
      // cannot be caught or ignored.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  int pid() const { return pid_; }
  const fs::path& output() const { return output_; }

  // One command to the control; nothing when the application does not answer.
  std::optional<json> command(const std::string& text) const {
    // Each command takes a fresh connection, in keeping with the control's one command per
    // connection.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. snprintf stays within it and ends the text with a null
    // byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
    // The connection fails before the application has created its socket and after it has ended.
    // Both are reported as no answer, which lets the waiting methods simply try again.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    const std::string line = text + "\n";
    // A partial write is treated as no answer, since the control would be reading an incomplete
    // command.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ::close(fd);
      return std::nullopt;
    }
    std::string reply;
    char buffer[4096];
    // The reply has no length in front: it is complete when the other end closes the connection
    // and read returns 0. Replies longer than the buffer are put together from several reads.
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // With the last argument false the parser does not throw. An empty or broken reply becomes a
    // discarded value and is reported as no answer.
    const json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // Use this instead of command("state"): it also notes the service's pid, which servicePid()
  // returns and the destructor needs for its clean-up.
  std::optional<json> state() {
    auto reply = command("state");
    // A reply without a numeric pid leaves the earlier one in place, so the pid of a service that
    // has ended can still be looked up.
    if (reply && reply->contains("service") && (*reply)["service"]["pid"].is_number_integer()) {
      servicePid_ = (*reply)["service"]["pid"].get<int>();
    }
    return reply;
  }

  // Waits until the state satisfies `condition`; the last state seen either way.
  json waitForState(const std::function<bool(const json&)>& condition, Clock::duration limit = kStartLimit) {
    // Stays null if the application did not answer once within the limit. A timeout is not
    // reported here: the caller has to check the returned state again, and a failed check can then
    // print what was last seen.
    json last;
    eventually(
        [&] {
          auto current = state();
          if (!current) return false;
          last = *current;
          return condition(last);
        },
        limit);
    return last;
  }

  // All three signs are needed, because the label and the web view take each other's place and a
  // visible view may still be loading. Since the wait goes through state(), servicePid() can be
  // used afterwards if the reply named a service.
  json waitForPage() {
    return waitForState([](const json& s) {
      return s["webView"]["visible"] == true && s["webView"]["loading"] == false && s["label"]["visible"] == false;
    });
  }

  // Confirms only that the control accepted the action; its effect is awaited separately. A failed
  // ASSERT in here returns from this method but does not end the calling test.
  void action(const std::string& name) {
    const auto reply = command("action " + name);
    ASSERT_TRUE(reply.has_value()) << "no answer to action " << name;
    ASSERT_EQ((*reply)["ok"], true) << reply->dump();
  }

  // The exit status once the application has ended within `limit`.
  std::optional<int> waitForExit(Clock::duration limit) {
    // A child can be waited for once only. Later calls and the destructor therefore rely on the
    // kept status.
    if (exitStatus_) return exitStatus_;
    eventually(
        [&] {
          int status = 0;
          // With WNOHANG the call returns 0 while the process is still running, so the polling
          // goes on.
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          // An end by signal becomes 128 plus the signal's number, as in a shell: SIGKILL, number
          // 9, gives 137. A crash thus cannot pass for exit status 0.
          exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return exitStatus_;
  }

  int servicePid() const { return servicePid_; }

  // Every request the application sent and every reply it got, in order.
  std::vector<json> journal() const {
    // The file is read afresh on each call. It works while the application runs and after it has
    // ended, and a result already fetched does not grow.
    std::vector<json> entries;
    std::istringstream lines(fileText(journal_));
    for (std::string line; std::getline(lines, line);) {
      const json entry = json::parse(line, nullptr, false);
      // While the application is writing, the last line can be incomplete. It does not parse, is
      // left out, and appears in a later call.
      if (!entry.is_discarded()) entries.push_back(entry);
    }
    return entries;
  }

private:
  const Scratch& scratch_;
  fs::path socket_;
  fs::path journal_;
  fs::path output_;
  // -1 until a spawn has succeeded.
  pid_t pid_ = -1;
  // The last pid seen by state(), or -1 if none was. It is not cleared when the service ends.
  int servicePid_ = -1;
  // Set only by waitForExit; a value means that the process has been reaped.
  std::optional<int> exitStatus_;
};

// The endpoint a journal entry's URL names: what follows the origin and its slash.
std::string endpoint(const json& entry) {
  const std::string url = entry["url"];
  // The search starts behind the 7 characters of the scheme, so the first slash found is the one
  // that ends host and port. An origin followed by "/song/state" gives "song/state"; an address
  // with nothing after the origin gives an empty text. A query would stay part of the result.
  const size_t slash = url.find('/', std::string_view("http://").size());
  return slash == std::string::npos ? "" : url.substr(slash + 1);
}

// `after` is exclusive: with the value of lastTime, the entry that supplied the time is not
// counted again. The default of -1 lets through entries with any time from 0 up.
size_t countEntries(const std::vector<json>& journal, const std::string& event, const std::string& method,
                    const std::string& path, double after = -1) {
  size_t count = 0;
  for (const auto& entry : journal) {
    if (entry["event"] == event && entry["method"] == method && endpoint(entry) == path &&
        entry["time"].get<double>() > after) {
      ++count;
    }
  }
  return count;
}

// Tests take this as a mark before a step and hand it to countEntries, so that only what was
// journaled later counts. An empty journal gives 0.
double lastTime(const std::vector<json>& journal) { return journal.empty() ? 0 : journal.back()["time"].get<double>(); }

// The colours of a screenshot: a page that was drawn has more than a handful.
size_t distinctColours(const fs::path& png) {
  GdkPixbuf* pixels = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  // An unreadable or missing picture counts as 0 colours, so a comparison with a minimum fails
  // instead of crashing.
  if (pixels == nullptr) return 0;
  std::set<unsigned> colours;
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  // Rows may be padded in memory, so the next row is found by the stride and not by width times
  // channels.
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  // Every second pixel in both directions is a quarter of the picture: for 1180 by 820 that is 590
  // times 410, or 241,900 samples.
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); y += 2) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); x += 2) {
      const guchar* p = data + y * stride + x * channels;
      // Packs red, green and blue into one number: 255, 128, 0 becomes 0xFF8000. An alpha channel
      // is skipped over by the step and does not make colours differ.
      colours.insert((unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2]);
    }
  }
  // `data` points into the picture's own memory, so the picture is released only after the loop.
  g_object_unref(pixels);
  return colours.size();
}

// ---------------------------------------------------------------------------------------------
// Against the real service.

TEST(DesktopWithService, StartsWithTheLabelThenShowsThePageAndKeepsAScreenshot) {
  Scratch scratch;
  App app(scratch, {});
  ASSERT_GT(app.pid(), 0);

  // The window comes up with the start-up label over a hidden web view...
  const json starting = app.waitForState([](const json& s) { return s["window"]["visible"] == true; });
  EXPECT_EQ(starting["window"]["title"], kWindowTitle);
  EXPECT_EQ(starting["window"]["width"], 1180);
  EXPECT_EQ(starting["window"]["height"], 820);
  // The page may already have replaced the label when the first visible state is read, so the
  // label is checked only while the web view is still hidden.
  if (starting["webView"]["visible"] == false) {
    EXPECT_EQ(starting["label"]["visible"], true);
    EXPECT_EQ(starting["label"]["text"], kStartupText);
  }

  // ...and then the service's page, its address carrying the session token in the fragment.
  const json ready = app.waitForPage();
  ASSERT_EQ(ready["webView"]["visible"], true) << ready.dump();
  EXPECT_EQ(ready["label"]["visible"], false);
  const std::string uri = ready["webView"]["uri"];
  EXPECT_EQ(uri.rfind("http://127.0.0.1:", 0), 0u) << uri;
  // The length of the part after '#': the token has to be 64 characters long. Without a '#' the
  // unsigned arithmetic yields the length of the whole address.
  EXPECT_EQ(uri.size() - uri.find('#') - 1, 64u) << uri;
  EXPECT_EQ(ready["service"]["origin"], uri.substr(0, uri.find('/', 7)));

  // The page really rendered: its own script runs and the window shows more than a flat colour.
  EXPECT_TRUE(eventually(
      [&] {
        // The script answers in the form "complete|3". The prefix shows that the document has
        // finished loading, and a count other than 0 that the body has elements.
        const auto reply = app.command("script document.readyState + '|' + document.body.children.length");
        return reply && reply->value("result", "").rfind("complete|", 0) == 0 && reply->value("result", "") != "complete|0";
      },
      10s));
  fs::create_directories(RAVO_ARTIFACTS);
  const fs::path shot = fs::path(RAVO_ARTIFACTS) / "window-with-page.png";
  std::this_thread::sleep_for(500ms);  // one more frame after the load, for the screenshot's sake
  const auto saved = app.command("screenshot " + shot.string());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["saved"], true) << saved->dump();
  // A window in one flat colour gives 1 and a missing file 0, so both fail here.
  EXPECT_GT(distinctColours(shot), 20u);

  // Closing the window only hides it; the application and the service stay.
  app.action("close-window");
  EXPECT_EQ(app.waitForState([](const json& s) { return s["window"]["visible"] == false; })["window"]["visible"],
            false);
  EXPECT_TRUE(processAlive(app.pid()));
  app.action("show-window");
  EXPECT_EQ(app.waitForState([](const json& s) { return s["window"]["visible"] == true; })["window"]["visible"], true);
}

TEST(DesktopWithService, PollsTheFourStateEndpointsEverySecondAndTheServiceAnswers) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();
  // Requests made during start-up are excluded by this mark; only those of the following 4.5 s are
  // counted.
  const double from = lastTime(app.journal());
  std::this_thread::sleep_for(4500ms);
  const auto journal = app.journal();
  for (const char* path : {"song/state", "studio/voice", "companion/state", "voice"}) {
    const size_t sent = countEntries(journal, "sent", "GET", path, from);
    // One request a second gives 4 or 5 in 4.5 s. The bounds of 3 and 6 allow for one more or less
    // on a busy machine.
    EXPECT_GE(sent, 3u) << path;
    EXPECT_LE(sent, 6u) << path;
    size_t answered = 0;
    for (const auto& entry : journal) {
      // A reply whose body is not a string, or is not a JSON object, is not counted as an answer.
      // The parser does not throw here, so a broken body merely lowers the count.
      if (entry["event"] == "reply" && endpoint(entry) == path && entry["time"] > from &&
          entry["body"].is_string() && json::parse(entry["body"].get<std::string>(), nullptr, false).is_object()) {
        ++answered;
      }
    }
    EXPECT_GE(answered, 3u) << path << ": the service's replies are JSON objects";
  }
  // The status item reads the voice states from those replies: the service's companion is off.
  const json state = *app.state();
  EXPECT_EQ(state["status"]["title"], kStatusTitleOff) << state.dump();
}

TEST(DesktopWithService, StartAndStopListeningReachTheServiceAndAnErrorBringsTheWindowForward) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();
  // The window is hidden first, so that its being visible later can only come from the failed
  // start.
  app.action("close-window");
  app.waitForState([](const json& s) { return s["window"]["visible"] == false; });

  app.action("start-listening");
  // Waits for the reply and not for the request, because the body is read next and the window
  // comes forward only once the error has arrived.
  ASSERT_TRUE(eventually([&] { return countEntries(app.journal(), "reply", "POST", "companion/voice/resume") == 1; },
                         10s));
  json resumeReply;
  for (const auto& entry : app.journal()) {
    if (entry["event"] == "reply" && endpoint(entry) == "companion/voice/resume") {
      resumeReply = json::parse(entry["body"].get<std::string>());
    }
  }
  // A fresh data folder has no voice input chosen: the service answers with its own sentence, and
  // the application brings the window forward so that the user sees why.
  EXPECT_TRUE(resumeReply.contains("error")) << resumeReply.dump();
  EXPECT_EQ(app.waitForState([](const json& s) { return s["window"]["visible"] == true; })["window"]["visible"], true);

  app.action("stop-listening");
  // A journaled reply alone does not show that the service answered; the check for a string body
  // below does.
  ASSERT_TRUE(
      eventually([&] { return countEntries(app.journal(), "reply", "POST", "companion/voice/stop") == 1; }, 10s));
  const auto journal = app.journal();
  for (const auto& entry : journal) {
    if (entry["event"] == "reply" && endpoint(entry) == "companion/voice/stop") {
      EXPECT_TRUE(entry["body"].is_string()) << "the service answered the stop";
    }
  }
}

TEST(DesktopWithService, ThePageHearsThatUpdatesAreUnconfiguredAndMayAskAgain) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();
  // The listener is installed before the state is asked for, so the answer cannot be missed. The
  // closing 'listening' becomes the script's result and shows that it ran to its end.
  const auto listening = app.command(
      "script window.heard = []; window.addEventListener('ravo-update-state', e => window.heard.push(e.detail));"
      " window.webkit.messageHandlers.ravoUpdates.postMessage({action: 'state'}); 'listening'");
  ASSERT_TRUE(listening.has_value());
  ASSERT_EQ(listening->value("result", ""), "listening") << listening->dump();
  json heard;
  EXPECT_TRUE(eventually(
      [&] {
        // The control gives a script's result as text, so the page turns the list into JSON here
        // and the test parses it back.
        const auto reply = app.command("script JSON.stringify(window.heard)");
        if (!reply) return false;
        heard = json::parse(reply->value("result", "[]"), nullptr, false);
        return heard.is_array() && !heard.empty();
      },
      10s));
  ASSERT_TRUE(heard.is_array() && !heard.empty());
  // The page may have been told its state more than once; the latest one counts.
  const json& state = heard.back();
  EXPECT_EQ(state["state"], kUpdateStateUnconfigured);
  EXPECT_EQ(state["message"], kUpdateMessageUnconfigured);
  EXPECT_EQ(state["configured"], false);
  // The exact number of fields makes this test fail when one is added to or dropped from what the
  // page receives, even if the fields checked by name are unchanged.
  EXPECT_EQ(state.size(), 12u);
  const json info = json::parse(fileText(fs::path(RAVO_BUNDLE_RESOURCES) / "info.json"), nullptr, false);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(state["version"], info["short_version"]);
}

// Waits for the page's window.outcome to be set; its text.
std::string waitForOutcome(App& app) {
  // After a timeout this holds whatever was read last, such as "undefined", and the caller's
  // comparison with the expected text fails with it.
  std::string outcome;
  eventually(
      [&] {
        // String() turns a variable that is not set yet into the text "undefined", which the
        // condition below can tell from a real outcome.
        const auto reply = app.command("script String(window.outcome)");
        outcome = reply ? reply->value("result", "") : "";
        return !outcome.empty() && outcome != "undefined";
      },
      10s);
  return outcome;
}

// Runs `start` in the page (which leaves its outcome in window.outcome) and waits for the outcome.
std::string pageOutcome(App& app, const std::string& start) {
  // Clearing the outcome first keeps the result of an earlier call from being taken for this one.
  // The trailing 'started' gives the script a plain result, whatever `start` itself evaluates to.
  const auto started = app.command("script window.outcome = undefined; " + start + "; 'started'");
  // This sentence matches none of the expected outcomes, so the caller's comparison fails and
  // prints the reason.
  if (!started || started->value("result", "") != "started") return "the script did not start";
  return waitForOutcome(app);
}

TEST(DesktopWithService, TheWorkspaceBridgeKeepsTheModeInThePreferences) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();
  // Handles both ends of the promise, so a refusal is read as an outcome and does not end in a
  // timeout. `e.message || e` covers an Error object as well as a plain text.
  const std::string settle = ".then(v => window.outcome = 'ok:' + v, e => window.outcome = 'refused:' + (e.message || e))";
  EXPECT_EQ(pageOutcome(app, "RavoNativeWorkspace.setItem('ravo.workspace.v1', 'studio')" + settle), "ok:true");
  EXPECT_EQ(pageOutcome(app, "RavoNativeWorkspace.getItem('ravo.workspace.v1')" + settle), "ok:studio");
  EXPECT_EQ(pageOutcome(app, "RavoNativeWorkspace.setItem('ravo.workspace.v1', 'invalid')" + settle),
            std::string("refused:") + kInvalidWorkspacePreference);
  // The refused write must have left the earlier value in place.
  EXPECT_EQ(pageOutcome(app, "RavoNativeWorkspace.getItem('ravo.workspace.v1')" + settle), "ok:studio");
  // Kept in the standard domain's key file, where the next launch finds it.
  bool found = false;
  // Searches by content through the whole config folder, so the test does not depend on the name
  // of the file that holds the preferences.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.root() / "config")) {
    if (entry.is_regular_file() && fileText(entry.path()).find("studio") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "no preferences file holds the mode";
}

TEST(DesktopWithService, OnlyTheMakersPagesOpenInTheBrowserAndNothingElseLoads) {
  Scratch scratch;
  // A stand-in for the user's browser: the default handler of https addresses records them.
  const fs::path opened = scratch.root() / "opened.txt";
  const fs::path recorder = scratch.root() / "recorder.sh";
  // Appends one line per opened address, so the file shows how many were opened as well as which.
  std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> " << opened.string() << "\n";
  fs::permissions(recorder, fs::perms::owner_all);
  fs::create_directories(scratch.root() / "data/applications");
  // %u is replaced by the address to open, which the recorder gets as its first argument.
  std::ofstream(scratch.root() / "data/applications/ravo-test-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  // Names the recorder as the default for https addresses. This and the desktop file are in place
  // before the application starts.
  std::ofstream(scratch.root() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=ravo-test-recorder.desktop\n";

  App app(scratch, {});
  const std::string page = app.waitForPage()["webView"]["uri"];
  const std::string maker = std::string("https://") + RAVO_WEBSITE_HOST + "/app/";
  // The service itself under another name is another origin.
  const std::string otherName = "http://localhost" + page.substr(page.find(':', 7), page.find('/', 7) - page.find(':', 7)) + "/";
  // The page that may open is clicked last. Once its address is recorded, the three that must not
  // open have already been clicked. They differ from it in host, in an added query, and in using
  // the service's port under another name.
  for (const std::string& link : {std::string("https://elsewhere.example/app/"), maker + "?more", otherName, maker}) {
    // The braces give `a` a scope of its own; declared at the top level, the constant would
    // collide with itself on the second click.
    const auto clicked = app.command("script { const a = document.createElement('a'); a.href = '" + link +
                                     "'; document.body.append(a); a.click(); a.remove(); } 'clicked'");
    ASSERT_TRUE(clicked.has_value());
    EXPECT_EQ(clicked->value("result", ""), "clicked") << clicked->dump();
  }
  EXPECT_TRUE(eventually([&] { return !fileText(opened).empty(); }, 10s));
  // Leaves time for a forbidden address that is recorded late; without it the comparison could run
  // too early to notice.
  std::this_thread::sleep_for(1s);
  // Comparing the whole file also rules out a second opening of the permitted page.
  EXPECT_EQ(fileText(opened), maker + "\n") << "only the maker's page, exactly as listed, goes to the browser";
  EXPECT_EQ((*app.state())["webView"]["uri"], page) << "the window still shows the workspace";
}

// The dialogs the application shows, once one is open.
json waitForDialog(App& app) {
  // Stays null if no dialog opens within 10 s. With several open, the last in the list is
  // returned.
  json open;
  eventually(
      [&] {
        const auto reply = app.command("dialog");
        if (!reply || !(*reply)["dialogs"].is_array() || (*reply)["dialogs"].empty()) return false;
        open = (*reply)["dialogs"].back();
        return true;
      },
      10s);
  return open;
}

TEST(DesktopWithService, ThePagesConfirmationsAndFileChoicesAreAnsweredInTheWindowsOwnPanels) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();

  // confirm() blocks the page until answered, so it is asked from a timer.
  const std::string ask = "setTimeout(() => window.outcome = 'answered:' + confirm('Delete the tone \"Clean\"?'), 0)";
  // Both answers are tried in turn on the same page, so this also shows that the page goes on
  // working after a confirmation.
  for (const auto& [answer, expected] : {std::pair{"accept", "answered:true"}, std::pair{"cancel", "answered:false"}}) {
    // The script returns 'asked' at once, because confirm() runs only when the timer fires. Called
    // directly, it would hold up this command's own reply, and the answer could not be sent.
    app.command("script window.outcome = undefined; " + ask + "; 'asked'");
    const json dialog = waitForDialog(app);
    EXPECT_EQ(dialog["kind"], "confirm");
    EXPECT_EQ(dialog["text"], "Delete the tone \"Clean\"?");
    EXPECT_EQ(dialog["buttons"], json::array({kConfirmCancel, kConfirmContinue}));
    app.command(std::string("dialog ") + answer);
    EXPECT_EQ(waitForOutcome(app), expected) << answer;
  }

  // A file input opens the file panel; the chosen file reaches the page, a cancel chooses none.
  const fs::path clip = scratch.root() / "home" / "riff.wav";
  std::ofstream(clip) << "RIFF";
  // The input is kept in window.picker so that the second choice below can use it again with both
  // of its listeners. Choosing a file and cancelling lead to different outcomes.
  const std::string pick =
      "{ const input = document.createElement('input'); input.type = 'file'; window.picker = input;"
      " input.addEventListener('change', () => window.outcome = 'chosen:' + [...input.files].map(f => f.name).join(','));"
      " input.addEventListener('cancel', () => window.outcome = 'chosen:none'); document.body.append(input); input.click(); }";
  app.command("script window.outcome = undefined; " + pick + " 'opened'");
  json panel = waitForDialog(app);
  EXPECT_EQ(panel["kind"], "file");
  EXPECT_EQ(panel["multiple"], false);
  const auto accepted = app.command("dialog accept " + clip.string());
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->value("ok", false), true) << accepted->dump();
  EXPECT_EQ(waitForOutcome(app), "chosen:riff.wav");

  // The outcome is cleared again, since "chosen:riff.wav" from the first choice would otherwise
  // end the wait at once.
  app.command("script window.outcome = undefined; window.picker.click(); 'opened'");
  panel = waitForDialog(app);
  EXPECT_EQ(panel["kind"], "file");
  app.command("dialog cancel");
  EXPECT_EQ(waitForOutcome(app), "chosen:none");
}

TEST(DesktopWithService, APracticeExportIsSavedWhereTheGuitaristChoosesAndThePageHearsHowItEnded) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();
  // The page's modules may still be starting when its load has finished, and one of them installs
  // the page's own report function: the test's goes in after it.
  ASSERT_TRUE(eventually([&] {
    const auto reply = app.command("script String(document.body.dataset.ready)");
    return reply && reply->value("result", "") == "yes";
  }, 10s));
  // The page offers a blob it made, as its exports do, and listens for the window's report.
  const auto offer = [&app](const std::string& name, const std::string& bytes) {
    // The report function is set before the click, so even a quick report is caught. The reset of
    // the outcome matters to the last case too, where it has to stay undefined.
    app.command("script window.outcome = undefined; window.ravoDownloadResult = (s) => window.outcome = 'result:' + s;"
                " { const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['" + bytes +
                "'])); a.download = '" + name + "'; document.body.append(a); a.click(); } 'offered'");
    return waitForDialog(app);
  };
  const fs::path saved = scratch.root() / "home" / "Solo take.WAV";
  json panel = offer("takes/Solo take.WAV", "RIFF take");
  EXPECT_EQ(panel["kind"], "file");
  EXPECT_EQ(panel["save"], true);
  EXPECT_EQ(panel["name"], "Solo take.WAV") << "the folder part of the suggested name is dropped";
  app.command("dialog accept " + saved.string());
  EXPECT_EQ(waitForOutcome(app), "result:saved");
  // Read without waiting: by the time the page hears "saved", the file has to be complete.
  EXPECT_EQ(fileText(saved), "RIFF take");

  offer("take-2.wav", "RIFF");
  app.command("dialog cancel");
  EXPECT_EQ(waitForOutcome(app), "result:canceled");

  // Anything else is saved without a word to the page.
  const fs::path setup = scratch.root() / "home" / "ravo-tone-setup.json";
  // No report is expected for this file, so the test polls its content instead of the page's
  // outcome.
  offer("ravo-tone-setup.json", "{}");
  app.command("dialog accept " + setup.string());
  ASSERT_TRUE(eventually([&] { return fileText(setup) == "{}"; }, 10s));
  // If the application did not answer, the null value used in its place has no result to match,
  // and the comparison fails without an exception.
  EXPECT_EQ(app.command("script String(window.outcome)").value_or(json())["result"], "undefined");
}

TEST(DesktopWithService, QuitSendsShutdownOnceAndEndsWhenTheServiceHasEnded) {
  Scratch scratch;
  App app(scratch, {});
  const json ready = app.waitForPage();
  // Noted before quitting, together with the runtime folder: once the application has ended, the
  // control can no longer be asked for either.
  const int servicePid = app.servicePid();
  ASSERT_GT(servicePid, 0);
  const fs::path runtime = ready["runtimeFolder"].get<std::string>();
  ASSERT_TRUE(fs::is_directory(runtime));
  EXPECT_EQ(fs::status(runtime).permissions() & fs::perms::all, fs::perms::owner_all);

  app.action("quit");
  (void)app.command("action quit");  // a second quit while the first is under way changes nothing
  const auto status = app.waitForExit(20s);
  ASSERT_TRUE(status.has_value()) << "the application did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(processAlive(servicePid)) << "the service outlived the application";
  EXPECT_EQ(countEntries(app.journal(), "sent", "POST", "app/shutdown"), 1u);
  EXPECT_FALSE(fs::exists(runtime)) << "the runtime folder is removed at exit";
  // The service saved its session on the way out.
  EXPECT_TRUE(fs::exists(scratch.dataFolder() / "session.json"));
}

TEST(DesktopWithService, AServiceKilledBehindItsBackIsReportedInTheWindow) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();
  ASSERT_GT(app.servicePid(), 0);
  ::kill(app.servicePid(), SIGKILL);
  const json state =
      app.waitForState([](const json& s) { return s["label"]["text"] == std::string(kServiceStopped); }, 10s);
  EXPECT_EQ(state["label"]["text"], std::string(kServiceStopped));
  EXPECT_EQ(state["label"]["visible"], true);
  EXPECT_EQ(state["webView"]["visible"], false);
  EXPECT_EQ(state["service"]["heartbeat"], false);

  // With no service left to ask, quitting ends the application at once.
  app.action("quit");
  // A timeout leaves the status empty, which is not equal to 0 and so fails as well. The 10 s are
  // less than the 12 s a running service is given to end, so a quit that waited for the dead one
  // would be noticed.
  EXPECT_EQ(app.waitForExit(10s), 0);
}

TEST(DesktopWithService, AKilledWebProcessIsReportedInTheWindow) {
  Scratch scratch;
  App app(scratch, {});
  app.waitForPage();
  // WebKitGTK runs the page in a child process of the application.
  std::vector<int> webProcesses;
  // Goes through the running processes and collects the web processes whose parent is this
  // application, so those of another program are left alone.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only folders named with digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = fileText(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Skips the ')' and the space behind it, so the state letter and the parent's pid are the next
    // two fields. A process that ended after the folder was listed gives an empty text and was
    // passed over above.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    // Linux keeps 15 characters of a command name, so the last letter of the 16-character
    // WebKitWebProcess is missing here.
    if (parent == app.pid() && stat.find("(WebKitWebProces") != std::string::npos) webProcesses.push_back(std::stoi(name));
  }
  // With nothing to kill, the rest of the test would show nothing.
  ASSERT_FALSE(webProcesses.empty());
  for (const int pid : webProcesses) ::kill(pid, SIGKILL);
  const json state = app.waitForState(
      [](const json& s) { return s["label"]["text"] == std::string(kPageProcessEnded); }, 10s);
  EXPECT_EQ(state["label"]["text"], std::string(kPageProcessEnded));
  EXPECT_EQ(state["webView"]["visible"], false);
  app.action("quit");
  EXPECT_EQ(app.waitForExit(20s), 0);
}

TEST(DesktopWithService, ASecondLaunchShowsTheRunningWindowAndEnds) {
  Scratch scratch;
  // Separate names give the two launches their own sockets and journals, while the shared scratch
  // folder makes them the same user's application.
  App first(scratch, {}, "first");
  first.waitForPage();
  // The window is hidden so that its reappearance can only be the second launch's doing.
  first.action("close-window");
  first.waitForState([](const json& s) { return s["window"]["visible"] == false; });

  App second(scratch, {}, "second");
  EXPECT_EQ(second.waitForExit(20s), 0);
  EXPECT_EQ(first.waitForState([](const json& s) { return s["window"]["visible"] == true; })["window"]["visible"],
            true);
  // Only the first application started a service.
  EXPECT_TRUE(second.journal().empty());
  first.action("quit");
  EXPECT_EQ(first.waitForExit(20s), 0);
}

// ---------------------------------------------------------------------------------------------
// Against a stand-in service that misbehaves on purpose.

struct FaultCase {
  // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  const char* mode;
  // The exact text the label has to show in place of the page.
  std::string expected;
};

class DesktopFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(DesktopFaults, ShowsTheFailureSentenceInPlaceOfThePage) {
  const FaultCase& fault = GetParam();
  Scratch scratch;
  // The refusal text is passed in all cases, but only the "error" case expects to find it in the
  // window.
  App app(scratch, {standInResources(scratch),
                    {{"RAVO_STAND_IN_MODE", fault.mode}, {"RAVO_STAND_IN_TEXT", "The stand-in refuses to start."}}});
  const json state = app.waitForState([&](const json& s) { return s["label"]["text"] == fault.expected; });
  EXPECT_EQ(state["label"]["text"], fault.expected) << state.dump();
  EXPECT_EQ(state["label"]["visible"], true);
  EXPECT_EQ(state["webView"]["visible"], false);
  EXPECT_EQ(state["service"]["heartbeat"], false);
}

// Runs the test above once per row. The first row checks that the service's own words reach the
// label; the others expect the application's fixed sentences. Two different faults share the
// sentence for an invalid start.
INSTANTIATE_TEST_SUITE_P(
    Services, DesktopFaults,
    testing::Values(FaultCase{"errorInReadyFile", "error", "The stand-in refuses to start."},
                    FaultCase{"localhostAddress", "invalid", std::string(kServiceInvalidStartup)},
                    FaultCase{"anotherProcessesPid", "wrong-pid", std::string(kServiceInvalidStartup)},
                    FaultCase{"pageCannotLoad", "no-page", kPageLoadFailed},
                    FaultCase{"exitBeforeReady", "exit-early", std::string(kServiceStopped)}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST(DesktopStart, AMissingServiceProgramCannotLaunch) {
  Scratch scratch;
  // The folder exists but holds no service program, so it is the launch itself that fails.
  fs::create_directories(scratch.root() / "empty-resources");
  App app(scratch, {scratch.root() / "empty-resources", {}});
  const json state = app.waitForState(
      [](const json& s) { return s["label"]["text"] == std::string(kServiceCouldNotLaunch); }, 10s);
  EXPECT_EQ(state["label"]["text"], std::string(kServiceCouldNotLaunch));
  app.action("quit");
  EXPECT_EQ(app.waitForExit(10s), 0);
  EXPECT_TRUE(fs::is_empty(scratch.root() / "tmp")) << "no runtime folder is left behind";
}

TEST(DesktopStart, AReadyFileLeftHalfWrittenGivesUpAfterThirtySeconds) {
  Scratch scratch;
  App app(scratch, {standInResources(scratch), {{"RAVO_STAND_IN_MODE", "half-written"}}});
  const auto started = Clock::now();
  // Confirms that the service was started and the start-up text is still shown, so the later
  // failure is due to the unfinished ready file and not to a failed launch.
  ASSERT_EQ(app.waitForState([](const json& s) { return s["service"]["pid"].is_number(); })["label"]["text"],
            kStartupText);
  // The default limit of 30 s would run out just when the sentence is due, hence 45 s.
  const json state = app.waitForState(
      [](const json& s) { return s["label"]["text"] == std::string(kServiceTookTooLong); }, 45s);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_EQ(state["label"]["text"], std::string(kServiceTookTooLong));
  // The lower bound shows that the application really waited. It lies half a second under 30
  // because this clock and the application's do not start at the same moment.
  EXPECT_GE(seconds, 29.5);
  EXPECT_LE(seconds, 40.0);
  app.action("quit");
  EXPECT_EQ(app.waitForExit(10s), 0);
}

TEST(DesktopQuit, AServiceIgnoringShutdownAndTerminationIsKilledAtFourteenSeconds) {
  Scratch scratch;
  App app(scratch, {standInResources(scratch), {{"RAVO_STAND_IN_MODE", "ignore-shutdown"}}});
  app.waitForPage();
  const int servicePid = app.servicePid();
  ASSERT_GT(servicePid, 0);
  // Taken just before the quit is sent, so the measured time covers the whole wait for the
  // service.
  const auto quitAt = Clock::now();
  app.action("quit");
  const auto status = app.waitForExit(30s);
  const double seconds = std::chrono::duration<double>(Clock::now() - quitAt).count();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // 12 s for the service to end on its own, 2 s more after the termination signal.
  EXPECT_GE(seconds, 13.5);
  EXPECT_LE(seconds, 20.0);
  // Polled briefly, because a killed process may take a moment to disappear.
  EXPECT_TRUE(eventually([&] { return !processAlive(servicePid); }, 2s)) << "the stand-in was not killed";
  EXPECT_EQ(countEntries(app.journal(), "sent", "POST", "app/shutdown"), 1u);
}

TEST(DesktopLogs, ThreeLaunchesKeepTheCurrentAndThePreviousLog) {
  Scratch scratch;
  const fs::path resources = standInResources(scratch);
  for (int run = 1; run <= 3; ++run) {
    // Declared inside the loop, so each launch is cleaned up before the next one. The mark differs
    // per launch and shows below which of them wrote which log.
    App app(scratch, {resources, {{"RAVO_STAND_IN_MODE", "serve"}, {"RAVO_STAND_IN_MARK", "launch " + std::to_string(run)}}},
            "run" + std::to_string(run));
    // An origin in the state shows that the service has reported itself ready, so each launch gets
    // past the start before it is told to quit.
    app.waitForState([](const json& s) { return s["service"]["origin"].is_string(); });
    app.action("quit");
    // The next launch has to find no application running, or it would only bring that one's window
    // forward and start no service. The loop therefore stops at a launch that did not end.
    ASSERT_EQ(app.waitForExit(20s), 0) << "launch " << run;
  }
  const fs::path logs = scratch.dataFolder() / kLogsFolderName;
  // After three launches the newest log is the current one and the second has moved to the
  // previous one; the first is gone, as the count of two files below confirms.
  EXPECT_EQ(fileText(logs / kCurrentLogName), "launch 3\n");
  EXPECT_EQ(fileText(logs / kPreviousLogName), "launch 2\n");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    ++files;
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);
}

// ---------------------------------------------------------------------------------------------
// Sleep and wake, announced by a stand-in for logind on a private system bus.

class PrivateSystemBus {
public:
  // Starts a bus daemon of the test's own and waits until its socket exists. A failed start is not
  // reported here; it shows when connect() returns null.
  explicit PrivateSystemBus(const Scratch& scratch) {
    const fs::path config = scratch.root() / "system-bus.conf";
    socketPath_ = scratch.root() / "system-bus";
    // The policy lets any connection own any name, which is what allows the test to take logind's
    // name without special rights. EXTERNAL identifies a client by its user on this machine.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>system</type><listen>unix:path="
                          << socketPath_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    std::string daemon = RAVO_DBUS_DAEMON;
    std::string configArgument = "--config-file=" + config.string();
    // Keeps the daemon in the process that was spawned. If it went to the background under another
    // pid, the destructor would signal the wrong one.
    char nofork[] = "--nofork";
    char* argv[] = {daemon.data(), configArgument.data(), nofork, nullptr};
    posix_spawn(&pid_, daemon.c_str(), nullptr, nullptr, argv, environ);
    address_ = "unix:path=" + socketPath_.string();
    // The socket file appears once the daemon has set up its address; connecting earlier would
    // fail.
    eventually([&] { return fs::exists(socketPath_); }, 10s);
  }
  ~PrivateSystemBus() {
    // The connections are closed and released while the daemon is still running, and only then is
    // it stopped.
    for (GDBusConnection* connection : connections_) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& address() const { return address_; }

  // Each call opens a separate connection, which the bus sees as a separate sender. The connection
  // belongs to this object and is released in the destructor, so callers must not release it.
  GDBusConnection* connect() {
    // The two flags go together: the first authenticates as a client, the second greets the bus
    // and obtains the unique name by which it tells senders apart.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection != nullptr) connections_.push_back(connection);
    return connection;
  }

  static bool ownName(GDBusConnection* connection, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A failed call and any result other than 1, such as waiting in line behind another owner,
    // both mean that the name was not obtained.
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
  }

  // `sleeping` is true when sleep is about to begin and false after waking. With no destination
  // given, the signal goes to whoever has subscribed to it.
  static void prepareForSleep(GDBusConnection* connection, bool sleeping) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
    // Emitting only queues the signal; the flush sends it out before the test goes on.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

private:
  pid_t pid_ = -1;
  fs::path socketPath_;
  std::string address_;
  std::vector<GDBusConnection*> connections_;
};

TEST(DesktopSleep, SleepStopsAudioAndTheHeartbeatAndWakeStartsTheHeartbeatAgain) {
  Scratch scratch;
  PrivateSystemBus bus(scratch);
  GDBusConnection* logind = bus.connect();
  ASSERT_NE(logind, nullptr);
  ASSERT_TRUE(PrivateSystemBus::ownName(logind, "org.freedesktop.login1"));
  // Owns no well-known name, so its signals carry the same path and interface as logind's but come
  // from another sender.
  GDBusConnection* impostor = bus.connect();
  ASSERT_NE(impostor, nullptr);

  // Declared after the bus, so the application is gone before the daemon is stopped. The resources
  // stay the bundle's own.
  App app(scratch, {std::nullopt, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}});
  ASSERT_EQ(app.waitForPage()["service"]["heartbeat"], true);

  // The watch subscribes once the page has loaded; announce sleep until it is heard.
  const double beforeSleep = lastTime(app.journal());
  bool asleep = false;
  // A signal sent before the application has subscribed is lost, so it is repeated: 20 attempts of
  // up to 500 ms give about 10 s.
  for (int attempt = 0; attempt < 20 && !asleep; ++attempt) {
    PrivateSystemBus::prepareForSleep(logind, true);
    asleep = eventually([&] { return app.state().value_or(json{})["service"]["heartbeat"] == false; }, 500ms);
  }
  ASSERT_TRUE(asleep) << "the application did not hear PrepareForSleep";
  for (const char* path : {"song/stop", "studio/voice/stop", "companion/voice/stop", "voice/stop"}) {
    // At least one and not exactly one, because the sleep signal may have been sent several times.
    EXPECT_GE(countEntries(app.journal(), "sent", "POST", path, beforeSleep), 1u) << path;
  }
  // Asleep, nothing is polled.
  std::this_thread::sleep_for(1500ms);
  // The mark is set 1.5 s after falling asleep, so requests already under way are not counted. In
  // the 2 s that follow, a running heartbeat would have sent about two.
  const double settled = lastTime(app.journal());
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(countEntries(app.journal(), "sent", "GET", "song/state", settled), 0u);

  // Only logind may wake the application: the same signal from another sender changes nothing.
  PrivateSystemBus::prepareForSleep(impostor, false);
  std::this_thread::sleep_for(1500ms);
  // A missing answer gives null here, which is not equal to false, so an application that has
  // ended does not pass for one still asleep.
  EXPECT_EQ(app.state().value_or(json{})["service"]["heartbeat"], false);

  const double beforeWake = lastTime(app.journal());
  PrivateSystemBus::prepareForSleep(logind, false);
  EXPECT_TRUE(eventually([&] { return app.state().value_or(json{})["service"]["heartbeat"] == true; }, 5s));
  // One poll a second gives at least the two requests expected below within 2.5 s.
  std::this_thread::sleep_for(2500ms);
  EXPECT_GE(countEntries(app.journal(), "sent", "GET", "song/state", beforeWake), 2u);
  app.action("quit");
  EXPECT_EQ(app.waitForExit(20s), 0);
}

}  // namespace
