#include "ravo/desktop/quit_sequence.h"

#include "ravo/desktop/service_endpoints.h"

#include <utility>

namespace ravo::desktop {

QuitSequence::QuitSequence(ServiceSupervisor& supervisor, QuitPorts ports, std::optional<std::string> workspaceTestDomain)
    : supervisor_(supervisor), ports_(ports), workspaceTestDomain_(std::move(workspaceTestDomain)) {}

TerminateReply QuitSequence::shouldTerminate() {
  // The first request is still being carried out.
  if (supervisor_.quitting()) return TerminateReply::later;
  supervisor_.beginQuitting();
  if (!supervisor_.serviceRunning()) return TerminateReply::now;

  ports_.view.showLabel(kStoppingAudioText);
  ports_.view.hideWebView();
  const int pid = *supervisor_.servicePid();
  if (const auto& origin = supervisor_.origin()) {
    // The service stops its own audio and saves the session on this request, so the stop
    // requests of a failure are not sent here.
    ports_.http.post(serviceEndpointUrl(*origin, kAppShutdownPath), servicePostHeaders(*origin, supervisor_.token()),
                     std::string(kEmptyJsonBody), nullptr);
  } else {
    // Never ready: there is no address to ask, only the ordinary signal.
    ports_.launcher.signalProcess(pid, ProcessSignal::terminate);
  }
  notedPid_ = pid;
  escalation_ = ports_.scheduler.once(kQuitTerminateDelay, [this] { firstEscalation(); });
  return TerminateReply::later;
}

void QuitSequence::firstEscalation() {
  if (!supervisor_.serviceRunning()) return;
  // The group too: the engines the service started must not outlive it.
  ports_.launcher.signalGroup(*notedPid_, ProcessSignal::terminate);
  ports_.launcher.signalProcess(*notedPid_, ProcessSignal::terminate);
  escalation_ = ports_.scheduler.once(kQuitKillDelay, [this] { secondEscalation(); });
}

void QuitSequence::secondEscalation() {
  if (!supervisor_.serviceRunning()) return;
  ports_.launcher.signalGroup(*notedPid_, ProcessSignal::kill);
  ports_.launcher.signalProcess(*notedPid_, ProcessSignal::kill);
}

void QuitSequence::willTerminate() {
  if (workspaceTestDomain_) ports_.hooks.removeDefaultsDomain(*workspaceTestDomain_);
  ports_.hooks.removeSleepWakeObservers();
  ports_.log.close();
  // The runtime folder holds an unread ready file (with its token) and a smoke test's data.
  if (const auto& runtime = supervisor_.runtimeFolder()) ports_.folders.removeTree(*runtime);
}

}  // namespace ravo::desktop
