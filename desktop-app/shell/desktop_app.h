#pragma once
// The application object: it owns the GtkApplication, the ports, the window, the status item and
// the core's supervisor and quit sequence, and connects them. It decides nothing of its own; each
// event goes to the core rule that answers it.
//
// Main thread only. Quitting is deferred: the application stays alive (held) until the quit
// sequence says it may terminate, and the clean-up runs once, at the application's shutdown.
#include "bundle_info.h"
#include "glib_ports.h"
#include "page_downloads.h"
#include "sleep_watch.h"
#include "soup_http_client.h"
#include "status_item.h"
#include "workspace_window.h"
#ifdef RAVO_DESKTOP_TEST_CONTROL
#include "test_control.h"
#endif

#include "ravo/desktop/key_file_store.h"
#include "ravo/desktop/quit_sequence.h"
#include "ravo/desktop/service_supervisor.h"
#include "ravo/desktop/smoke_run.h"
#include "ravo/desktop/start_mode.h"
#include "ravo/desktop/update_controller.h"
#include "ravo/desktop/url.h"
#include "ravo/desktop/user_folders.h"
#include "ravo/desktop/voice_companion.h"
#include "ravo/desktop/website_links.h"
#include "ravo/desktop/workspace_preference.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkApplication GtkApplication;

namespace ravo::desktop::shell {

class DesktopApp final : public WorkspaceEvents,
                         public ApplicationPort,
                         public TerminationHooks,
                         public CompanionRequests {
public:
  DesktopApp(StartMode mode, std::filesystem::path resourcesFolder);
  ~DesktopApp() override;
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // Runs the main loop until the application terminates; the exit status.
  int run(const char* programName);

  // GtkApplication signals and menu actions, reached from the C callbacks.
  void activate();
  void shutdown();
  void showWindow();
  void about();
  void checkForUpdates();
  void edit(WorkspaceWindow::EditCommand command) { window_.edit(command); }
  VoiceCompanion& companion() { return companion_; }

  // WorkspaceEvents.
  void pageFinishedLoading() override;
  void pageFailed(PageFailure failure) override;
  NavigationDecision decideNavigation(const NavigationAction& action) override;
  WorkspaceReply workspaceMessage(const WorkspaceMessage& message) override;
  void updatesMessage(const WorkspaceMessage& message) override;

  // ApplicationPort.
  void requestTermination() override;
  void replyToDeferredTermination() override;

  // TerminationHooks.
  void removeDefaultsDomain(const std::string& domain) override;
  void removeSleepWakeObservers() override;

  // CompanionRequests.
  bool serviceReady() const override;
  void post(const std::string& path, ReplyHandler onReply) override;

private:
  void installMenus();
  void launchService();
  void terminate();
  std::optional<Url> serviceOrigin() const;
  void prepareDownloads();
  void runSmokeScript(SmokeScript script);

  StartMode mode_;
  std::filesystem::path resources_;
  UserFolders userFolders_;
  std::optional<std::filesystem::path> configFolder_;
  std::optional<std::filesystem::path> dataFolder_;
  std::optional<std::string> workspaceTestDomain_;
  std::unique_ptr<KeyFileStore> defaults_;
  std::unique_ptr<RavoWorkspacePreference> preference_;
  WebsiteLinkPolicy links_;
  std::unique_ptr<UpdateController> updates_;

  GtkApplication* application_ = nullptr;
  SteadyClock clock_;
  MainLoopScheduler scheduler_;
  SpawnLauncher launcher_;
  SoupHttpClient http_;
  // What every request to the service goes through: `http_`, or the test build's journal of it.
  HttpClient* serviceHttp_ = &http_;
  FileReadyReader readyFiles_;
  FileResultWriter results_;
  TemporaryRuntimeFolders folders_;
  DataFolderLog log_;
  WorkspaceWindow window_;
  StatusItem status_;
  SleepWatch sleepWatch_;
  VoiceCompanion companion_;
  NativeSaveDialog saveDialog_;
  DiskFiles files_;
  // Present in the smoke modes once the service is launched; downloads check their files through it.
  std::unique_ptr<SmokeRun> smoke_;
  std::unique_ptr<DownloadHandler> downloads_;
#ifdef RAVO_DESKTOP_TEST_CONTROL
  std::unique_ptr<TestControl> control_;
#endif
  // The quit sequence holds the supervisor: declared after it, so it goes first.
  std::unique_ptr<ServiceSupervisor> supervisor_;
  std::unique_ptr<QuitSequence> quit_;

  bool started_ = false;
  bool smokeStarted_ = false;
  bool waitingToTerminate_ = false;
  bool terminating_ = false;
  bool cleanedUp_ = false;
};

}  // namespace ravo::desktop::shell
