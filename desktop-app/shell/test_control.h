#pragma once
// A remote control for the display tests, compiled only into the test build of the application
// (desktop-app-under-test), never into the application people run.
//
// It listens on the Unix socket named by RAVO_DESKTOP_TEST_CONTROL and answers one command per
// connection with one line of JSON:
//   state                  the window, label, web view, status item, service and runtime folder
//   screenshot PATH        the window's pixels as a PNG at PATH
//   action NAME            quit, start-listening, stop-listening, show-window, close-window
//   script JAVASCRIPT      runs the script in the page's main frame; answers its result as text
//   dialog                 the open dialogs: kind ("confirm" or "file"), text, buttons
//   dialog accept [PATH]   answers the open dialog as its accepting button would (choosing PATH
//                          in a file dialog); "dialog cancel" as its cancelling one
// With RAVO_DESKTOP_TEST_JOURNAL set, every request the application sends to the service and
// every reply it gets are appended to that file as JSON lines, so a test can still read them
// after the application has exited.
//
// Main thread only: the socket is served by the GLib main loop.
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/service_supervisor.h"

#include "status_item.h"
#include "workspace_window.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _GSocketService GSocketService;

namespace ravo::desktop::shell {

// Sends through `inner` and writes each request and reply to the journal file.
class JournalingHttpClient final : public HttpClient {
public:
  JournalingHttpClient(HttpClient& inner, const char* journalPath);
  ~JournalingHttpClient() override;
  JournalingHttpClient(const JournalingHttpClient&) = delete;
  JournalingHttpClient& operator=(const JournalingHttpClient&) = delete;

  void post(const std::string& url, const HttpHeaders& headers, const std::string& body,
            ReplyHandler done) override;
  void get(const std::string& url, const HttpHeaders& headers, bool ignoreCache, ReplyHandler done) override;

private:
  ReplyHandler journaled(const char* method, const std::string& url, ReplyHandler done);
  void write(const char* event, const char* method, const std::string& url, const std::optional<std::string>* body);

  HttpClient& inner_;
  std::FILE* journal_ = nullptr;
};

struct ControlledParts {
  WorkspaceWindow& window;
  StatusItem& status;
  std::function<const ServiceSupervisor*()> supervisor;
  std::map<std::string, std::function<void()>> actions;
};

class TestControl {
public:
  // Nothing listens when RAVO_DESKTOP_TEST_CONTROL is not set.
  explicit TestControl(ControlledParts parts);
  ~TestControl();
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

  // The client every request to the service goes through: the journaling one when a journal
  // was asked for, otherwise `inner` itself.
  HttpClient& httpClient(HttpClient& inner);

  // Answers one command line; public for the socket callback.
  void answer(const std::string& command, std::function<void(const std::string& reply)> send);

private:
  std::string state() const;
  std::string screenshot(const std::string& path) const;
  std::string dialogs() const;
  std::string answerDialog(const std::string& how) const;

  ControlledParts parts_;
  GSocketService* service_ = nullptr;
  std::unique_ptr<JournalingHttpClient> journaling_;
};

}  // namespace ravo::desktop::shell
