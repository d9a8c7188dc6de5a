#pragma once
// The local service's keeper: starts it with a fresh private runtime folder, polls the ready file
// until the service announces its address, keeps polling its state once the page is up, and turns
// every way the service can fail into one sentence in the window.
//
// Main thread only, like every port it drives. Timers, HTTP completions and the exit notification
// hold the supervisor weakly: once it is destroyed they do nothing. Failures never throw; a launch
// error comes back as its text, everything later ends in `failed`.
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/service_arguments.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::desktop {

// The ready file is read this often while the service starts.
inline constexpr std::chrono::milliseconds kReadinessPollInterval{170};
// A service that has not announced itself by then is not going to.
inline constexpr std::chrono::seconds kReadinessLimit{30};
// How often the heartbeat polls the service's state.
inline constexpr std::chrono::seconds kHeartbeatInterval{1};

struct SupervisorSettings {
  ServiceLaunchMode mode = ServiceLaunchMode::normal;
  std::filesystem::path resourcesFolder;  // the bundle's resources, which hold the service
  std::filesystem::path homeDataFolder;   // the user's data folder, used outside smoke tests
  // Where a smoke test writes its result; set exactly in the smoke modes.
  std::optional<std::filesystem::path> smokeResultFile;
};

struct SupervisorPorts {
  Clock& clock;
  Scheduler& scheduler;
  ProcessLauncher& launcher;
  HttpClient& http;
  ServiceView& view;
  ReadyFileReader& readyFiles;
  ResultFileWriter& results;
  RuntimeFolders& folders;
  ServiceLog& log;
  ApplicationPort& application;
  ListenerStateSink& listeners;
};

class ServiceSupervisor {
public:
  ServiceSupervisor(SupervisorSettings settings, SupervisorPorts ports);
  ~ServiceSupervisor();
  ServiceSupervisor(const ServiceSupervisor&) = delete;
  ServiceSupervisor& operator=(const ServiceSupervisor&) = delete;

  // Creates the runtime folder, opens the log, starts the service and the readiness poll. The
  // error text when any step fails; start-up then shows kServiceCouldNotLaunch through `failed`.
  std::optional<std::string> launchService();
  // One readiness tick: reads and judges the ready file.
  void checkReady();
  // Stops the audio and the polls, shows `message`; a smoke test writes its result and quits.
  // The service keeps running: in normal use the message stays until the user quits.
  void failed(std::string_view message);
  // Stops the heartbeat and asks every audio path of a ready service to stop, without waiting.
  void stopAudio();
  // One heartbeat tick: polls the four state endpoints.
  void keepAlive();
  // Starts the once-a-second heartbeat unless one runs already or quitting has begun.
  void startHeartbeat();

  // The quit sequence's view of the service.
  bool quitting() const { return quitting_; }
  // Sets the one-way quitting switch and stops both polls.
  void beginQuitting();
  bool serviceRunning() const;
  std::optional<int> servicePid() const;
  const std::optional<std::string>& origin() const { return origin_; }
  const std::string& token() const { return token_; }
  const std::optional<std::filesystem::path>& runtimeFolder() const { return runtime_; }

  bool readinessPolling() const { return timer_ != nullptr; }
  bool heartbeatRunning() const { return heartbeat_ != nullptr; }

private:
  void serviceExited();
  bool smokeTest() const { return settings_.smokeResultFile.has_value(); }

  SupervisorSettings settings_;
  SupervisorPorts ports_;
  // Callbacks keep a weak reference to this: a reply arriving after the supervisor is gone
  // must find nothing to touch.
  std::shared_ptr<ServiceSupervisor*> self_;

  std::unique_ptr<ServiceProcess> process_;
  std::optional<std::filesystem::path> ready_;
  std::optional<std::filesystem::path> runtime_;
  std::optional<std::string> origin_;  // set once the service is ready, never cleared
  std::string token_;
  std::unique_ptr<TimerHandle> timer_;  // readiness poll
  std::chrono::steady_clock::time_point launched_;
  bool quitting_ = false;
  std::unique_ptr<TimerHandle> heartbeat_;
};

}  // namespace ravo::desktop
