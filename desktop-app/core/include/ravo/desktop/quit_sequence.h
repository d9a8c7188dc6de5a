#pragma once
// Quitting lets the service stop its audio and save the guitarist's session by itself: the
// application asks it to shut down and stays alive until it has exited. Only a service that does
// not exit in time is signalled, politely after 12 s, forcibly 2 s later. At termination the
// application removes everything it created for this run.
//
// Main thread only. Once begun a quit cannot be cancelled; a second request changes nothing. The
// wait ends when the service's exit reaches ServiceSupervisor, which replies to the deferred
// termination through ApplicationPort. The sequence holds the supervisor by reference: create it
// after the supervisor and destroy it first; destroying it cancels a pending escalation.
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/service_supervisor.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::desktop {

// Shown while the service saves; the wait may last seconds.
inline constexpr std::string_view kStoppingAudioText = "Stopping audio and saving your session…";
// Time the service gets to save and exit before it is sent SIGTERM.
inline constexpr std::chrono::seconds kQuitTerminateDelay{12};
// Time after SIGTERM before SIGKILL.
inline constexpr std::chrono::seconds kQuitKillDelay{2};

enum class TerminateReply { now, later };

struct QuitPorts {
  Scheduler& scheduler;
  ProcessLauncher& launcher;
  HttpClient& http;
  ServiceView& view;
  ServiceLog& log;
  RuntimeFolders& folders;
  TerminationHooks& hooks;
};

class QuitSequence {
public:
  // `workspaceTestDomain` is the smoke test's throw-away user-defaults domain, if any.
  QuitSequence(ServiceSupervisor& supervisor, QuitPorts ports, std::optional<std::string> workspaceTestDomain);

  // The answer to any quit request (menus, Ctrl-Q, log-out, a smoke test's end).
  TerminateReply shouldTerminate();
  // Clean-up just before the process exits.
  void willTerminate();

private:
  void firstEscalation();
  void secondEscalation();

  ServiceSupervisor& supervisor_;
  QuitPorts ports_;
  std::optional<std::string> workspaceTestDomain_;
  // The service's id as it was when quitting began: the group to signal.
  std::optional<int> notedPid_;
  // Destroying the sequence cancels a pending escalation.
  std::unique_ptr<TimerHandle> escalation_;
};

}  // namespace ravo::desktop
