/*
 * Starts the service as a child process, waits for its ready file, shows its page and polls it
 * until quitting. launchService must come first, because it sets the ready file path and the
 * process that checkReady depends on. An accepted ready file fills origin_ and token_, and from
 * then on a set origin_ means that keepAlive and stopAudio have somewhere to send. Polling errors
 * and an unexpected exit both end in failed. Callbacks handed to the ports hold self_ weakly, so
 * they do nothing once the supervisor is gone.
 */
#include "ravo/desktop/service_supervisor.h"

#include "ravo/desktop/heartbeat_reply.h"
#include "ravo/desktop/ready_file_check.h"
#include "ravo/desktop/service_endpoints.h"
#include "ravo/desktop/service_messages.h"
#include "ravo/desktop/smoke_failure_result.h"
#include "ravo/identifier.h"

#include <type_traits>
#include <utility>

namespace ravo::desktop {

namespace {
constexpr const char* kRuntimeFolderPrefix = "ravo-desktop-";
constexpr const char* kReadyFileName = "ready.json";
}  // namespace

// self_ shares a pointer to this object, not the object itself, so a callback that locks it does
// not extend the supervisor's life.
ServiceSupervisor::ServiceSupervisor(SupervisorSettings settings, SupervisorPorts ports)
    : settings_(std::move(settings)),
      ports_(ports),
      self_(std::make_shared<ServiceSupervisor*>(this)),
      launched_(ports.clock.now()) {}

ServiceSupervisor::~ServiceSupervisor() = default;

// Returns an error text at the first step that fails, or nullopt once the process runs and the
// readiness poll is set.
std::optional<std::string> ServiceSupervisor::launchService() {
  // One fresh folder per run: nothing of an earlier run (a stale ready file) can be mistaken for
  // this one's, and removing it at the end removes everything the run left.
  const auto runtime = ports_.folders.temporaryFolder() / (kRuntimeFolderPrefix + ravo::newIdentifier());
  if (auto error = ports_.folders.createPrivateFolder(runtime)) return error;
  runtime_ = runtime;
  // Must be set before the command is built, which dereferences ready_ for the "--ready-file"
  // argument.
  ready_ = runtime / kReadyFileName;

  const auto dataFolder = serviceDataFolder(settings_.mode, runtime, settings_.homeDataFolder);
  const LogOpening log = ports_.log.open(dataFolder);
  if (!log.error.empty()) return log.error;

  ServiceCommand command{serviceExecutable(settings_.resourcesFolder),
                          serviceArguments(settings_.mode, *ready_, ports_.launcher.currentProcessId(), dataFolder),
                          log.fd};
  std::weak_ptr<ServiceSupervisor*> weak = self_;
  ProcessStart started = ports_.launcher.start(command, [weak] {
    if (auto self = weak.lock()) (*self)->serviceExited();
  });
  if (!started.process) return started.error;
  process_ = std::move(started.process);

  // Taken again after the start, so the readiness limit does not count the time since
  // construction.
  launched_ = ports_.clock.now();
  timer_ = ports_.scheduler.repeating(kReadinessPollInterval, [weak] {
    if (auto self = weak.lock()) (*self)->checkReady();
  });
  return std::nullopt;
}

void ServiceSupervisor::checkReady() {
  // Once origin_ is set, a late tick must not load the page a second time; while quitting, it must
  // not report a failure.
  if (origin_ || quitting_ || !ready_) return;
  const ReadyFileVerdict verdict = checkReadyFile(ports_.readyFiles.read(*ready_), servicePid());
  std::visit(
      [this](const auto& outcome) {
        using Outcome = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Outcome, ReadyFileError>) {
          failed(outcome.message);
        } else if constexpr (std::is_same_v<Outcome, ReadyFileInvalid>) {
          failed(kServiceInvalidStartup);
        } else if constexpr (std::is_same_v<Outcome, ReadyFileAccepted>) {
          token_ = outcome.token;
          origin_ = outcome.origin;
          // The file carries the token; it should not outlive its reading.
          ports_.readyFiles.remove(*ready_);
          timer_.reset();
          // The last branch is the case where no usable file has appeared yet: nothing happens
          // until more than kReadinessLimit has passed, and the next tick looks again.
          ports_.view.loadUrl(outcome.url);
        } else if (ports_.clock.now() - launched_ > kReadinessLimit) {
          failed(kServiceTookTooLong);
        }
      },
      verdict);
}

// Ends the attempt visibly: sound and polling stop first, then the message takes the place of the
// page. A smoke test has nobody to read the label, so it also writes the message to the result
// file and quits.
void ServiceSupervisor::failed(std::string_view message) {
  stopAudio();
  timer_.reset();
  ports_.view.hideWebView();
  ports_.view.showLabel(message);
  if (smokeTest()) {
    ports_.results.write(*settings_.smokeResultFile, smokeFailureResult(message));
    ports_.application.requestTermination();
  }
}

void ServiceSupervisor::stopAudio() {
  // Dropped before the origin check, so the heartbeat ends even if the service never became ready.
  heartbeat_.reset();
  if (!origin_) return;
  const HttpHeaders headers = servicePostHeaders(*origin_, token_);
  for (const auto path : kServiceStopPaths) {
    ports_.http.post(serviceEndpointUrl(*origin_, path), headers, std::string(kEmptyJsonBody), nullptr);
  }
}

void ServiceSupervisor::keepAlive() {
  if (quitting_ || !origin_) return;
  const HttpHeaders headers = serviceSessionHeaders(token_);
  std::weak_ptr<ServiceSupervisor*> weak = self_;
  for (const auto path : kHeartbeatPaths) {
    ports_.http.get(serviceEndpointUrl(*origin_, path), headers, /*ignoreCache=*/true,
                    [weak, path](std::optional<std::string> body) {
                      auto self = weak.lock();
                      if (!self) return;
                      // A failed request changes nothing: the last state stays shown.
                      if (auto report = heartbeatReply(path, body)) {
                        (*self)->ports_.listeners.listenerState(report->path, report->state);
                      }
                    });
  }
}

void ServiceSupervisor::startHeartbeat() {
  // Repeated calls keep the first timer. Starting before the service is ready is harmless, since
  // keepAlive sends nothing until origin_ is set.
  if (heartbeat_ || quitting_) return;
  std::weak_ptr<ServiceSupervisor*> weak = self_;
  heartbeat_ = ports_.scheduler.repeating(kHeartbeatInterval, [weak] {
    if (auto self = weak.lock()) (*self)->keepAlive();
  });
}

void ServiceSupervisor::beginQuitting() {
  // Must be set before the service is made to exit, or serviceExited would report that exit as a
  // failure.
  quitting_ = true;
  heartbeat_.reset();
  timer_.reset();
}

bool ServiceSupervisor::serviceRunning() const { return process_ && process_->running(); }

std::optional<int> ServiceSupervisor::servicePid() const {
  if (!process_) return std::nullopt;
  return process_->pid();
}

void ServiceSupervisor::serviceExited() {
  // While quitting, the exit is what the deferred termination was waiting for.
  if (quitting_) {
    ports_.application.replyToDeferredTermination();
  } else {
    failed(kServiceStopped);
  }
}

}  // namespace ravo::desktop
