/*
 * Wires the GTK application to the service supervisor, the window, the updates and the quit
 * sequence, and passes signals, menu actions and page events on to them. Control enters through
 * run(), whose first activate signal builds the window and launches the service; a finished page
 * load then starts the updates, the heartbeat, the sleep watch and any smoke script as needed. The
 * supervisor's origin feeds the navigation and message rules and addresses the posts. Quitting
 * goes through requestTermination(), which ends the main loop at once or waits for
 * replyToDeferredTermination(); the shutdown signal then runs the clean-up.
 */
#include "desktop_app.h"
#include "desktop_updates.h"

#include "ravo/desktop/about_box.h"
#include "ravo/desktop/app_texts.h"
#include "ravo/desktop/navigation_policy.h"
#include "ravo/desktop/page_events.h"
#include "ravo/desktop/power_events.h"
#include "ravo/desktop/service_endpoints.h"
#include "ravo/desktop/service_messages.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>
#include <utility>

namespace ravo::desktop::shell {

namespace {

// The application's name on the session bus: a second launch finds the first through it and
// only brings its window forward.
constexpr const char* kApplicationId = "org.ravotone.RavoTone";
// The application menu carries the product's name, as the window does.
constexpr const char* kApplicationMenuTitle = kWindowTitle;
// The smoke tests' page scripts, in the bundle's resources.
constexpr const char* kSmokeScriptFolder = "smoke";
constexpr const char* kStudioSmokeScript = "studio.js";
constexpr const char* kCompanionSmokeScript = "companion.js";
// The companion script receives its flag under this name, so the name is shared with the script
// file.
constexpr const char* kReadOnlyArgument = "readOnly";
constexpr const char* kSmokeScriptMissing = "The smoke-test script is missing from the application bundle.";

// The cast is unchecked: whatever connects one of these callbacks must pass the DesktopApp itself
// as its data.
DesktopApp& app(gpointer data) { return *static_cast<DesktopApp*>(data); }

void onActivate(GApplication*, gpointer data) { app(data).activate(); }
void onShutdown(GApplication*, gpointer data) { app(data).shutdown(); }

// GLib calls this from the main loop, not inside the signal handler, so it may use the whole
// application. Keeping the source means that a second SIGTERM during a deferred quit arrives here
// too.
gboolean onQuitSignal(gpointer data) {
  app(data).requestTermination();
  return G_SOURCE_CONTINUE;
}

void aboutAction(GSimpleAction*, GVariant*, gpointer data) { app(data).about(); }
void updatesAction(GSimpleAction*, GVariant*, gpointer data) { app(data).checkForUpdates(); }
void quitAction(GSimpleAction*, GVariant*, gpointer data) { app(data).requestTermination(); }
void undoAction(GSimpleAction*, GVariant*, gpointer data) { app(data).edit(WorkspaceWindow::EditCommand::undo); }
void redoAction(GSimpleAction*, GVariant*, gpointer data) { app(data).edit(WorkspaceWindow::EditCommand::redo); }
void cutAction(GSimpleAction*, GVariant*, gpointer data) { app(data).edit(WorkspaceWindow::EditCommand::cut); }
void copyAction(GSimpleAction*, GVariant*, gpointer data) { app(data).edit(WorkspaceWindow::EditCommand::copy); }
void pasteAction(GSimpleAction*, GVariant*, gpointer data) { app(data).edit(WorkspaceWindow::EditCommand::paste); }
void selectAllAction(GSimpleAction*, GVariant*, gpointer data) {
  app(data).edit(WorkspaceWindow::EditCommand::selectAll);
}

// The texts are only borrowed. GLib and GTK copy them inside addEntry(), so a local such as
// quitKey has to live just until that call returns.
struct MenuEntry {
  const char* action;  // without the "app." prefix
  const char* title;
  const char* accelerator;  // nullptr: none
  void (*run)(GSimpleAction*, GVariant*, gpointer);
};

// Builds GTK's accelerator syntax: "q" becomes "<Control>q".
std::string control(const char* key) { return std::string("<Control>") + key; }

// The action is registered under its bare name, while the menu item and the accelerator address it
// through the application's scope: "quit" is added as "quit" and bound as "app.quit".
void addEntry(GtkApplication* application, GMenu* menu, const MenuEntry& entry, gpointer data) {
  GSimpleAction* action = g_simple_action_new(entry.action, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(entry.run), data);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  // The action map took its own reference, so the action lives on with the application.
  g_object_unref(action);
  const std::string detailed = std::string("app.") + entry.action;
  g_menu_append(menu, entry.title, detailed.c_str());
  if (entry.accelerator != nullptr) {
    const char* accelerators[] = {entry.accelerator, nullptr};
    gtk_application_set_accels_for_action(application, detailed.c_str(), accelerators);
  }
}

}  // namespace

// The folder members are computed from userFolders_, which therefore has to stay declared before
// them. Several callbacks capture `this` and reach members that are built later, as the status
// menu does with companion_, so none of them may run before construction is over.
DesktopApp::DesktopApp(StartMode mode, std::filesystem::path resourcesFolder)
    : mode_(std::move(mode)),
      resources_(std::move(resourcesFolder)),
      userFolders_(UserFolders::fromEnvironment()),
      configFolder_(userConfigFolder(userFolders_)),
      dataFolder_(userDataFolder(userFolders_)),
      links_(RAVO_WEBSITE_HOST),
      window_(*this),
      status_(StatusMenuActions{[this] { showWindow(); }, [this] { companion_.startListening(); },
                                [this] { companion_.stopListening(); }, [this] { requestTermination(); }}),
      companion_(*this, [this] { showWindow(); }),
      saveDialog_([this] { return window_.window(); }) {
  // A smoke test keeps its workspace mode in a throw-away domain, never the user's own.
  if (mode_.isSmoke()) workspaceTestDomain_ = newSmokeWorkspaceDomain();
  // Without a config home nothing can be kept; an empty domain name is a store that keeps nothing.
  defaults_ = std::make_unique<KeyFileStore>(configFolder_.value_or(std::filesystem::path()),
                                             configFolder_ ? workspaceTestDomain_.value_or(kStandardDomain) : "");
  preference_ = std::make_unique<RavoWorkspacePreference>(*defaults_);
#ifdef RAVO_DESKTOP_TEST_CONTROL
  // The supervisor does not exist yet at this point, so the test control gets a function that
  // looks it up on each use instead of a reference.
  control_ = std::make_unique<TestControl>(ControlledParts{
      window_, status_, [this]() -> const ServiceSupervisor* { return supervisor_.get(); },
      {{"quit", [this] { requestTermination(); }},
       {"start-listening", status_.actions().startListening},
       {"stop-listening", status_.actions().stopListening},
       {"show-window", [this] { showWindow(); }},
       {"close-window", [this] { window_.close(); }}}});
  // Has to happen before the supervisor and the quit sequence are built: both are given
  // *serviceHttp_ at construction and would otherwise keep the plain client.
  serviceHttp_ = &control_->httpClient(http_);
#endif

  SupervisorSettings settings;
  settings.mode = mode_.mode();
  settings.resourcesFolder = resources_;
  // An empty path stands for a missing data home; launchService() starts the service with it only
  // in a smoke test.
  settings.homeDataFolder = dataFolder_.value_or(std::filesystem::path());
  settings.smokeResultFile = mode_.smoke;
  supervisor_ = std::make_unique<ServiceSupervisor>(
      std::move(settings), SupervisorPorts{clock_, scheduler_, launcher_, *serviceHttp_, window_, readyFiles_, results_,
                                           folders_, log_, *this, status_});
  // The bundle's update settings decide whether updates are looked for at all; development builds
  // carry none, so the page is told this is a private build and nothing is checked.
  updates_ = makeDesktopUpdates(
      resources_, *defaults_,
      updates::UpdateHost{[this] { return supervisor_ != nullptr && supervisor_->origin().has_value(); },
                          [this] { return supervisor_ != nullptr && supervisor_->quitting(); }, mode_.isSmoke(),
                          &window_});
  quit_ = std::make_unique<QuitSequence>(
      *supervisor_, QuitPorts{scheduler_, launcher_, *serviceHttp_, window_, log_, folders_, *this}, workspaceTestDomain_);
}

// The quit sequence refers to the supervisor and the supervisor to the window, so they go in that
// order before the window is torn down. application_ is still null when run() was never called.
DesktopApp::~DesktopApp() {
  quit_.reset();
  supervisor_.reset();
  window_.destroy();
  if (application_ != nullptr) g_object_unref(application_);
}

int DesktopApp::run(const char* programName) {
  // Smoke tests run beside a running application, so they must not hand over to it.
  const GApplicationFlags flags = mode_.isSmoke() ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  application_ = gtk_application_new(kApplicationId, flags);
  g_signal_connect(application_, "activate", G_CALLBACK(onActivate), this);
  g_signal_connect(application_, "shutdown", G_CALLBACK(onShutdown), this);
  // The modes were read already; GApplication must not take the flags for options of its own.
  char* arguments[] = {const_cast<char*>(programName), nullptr};
  return g_application_run(G_APPLICATION(application_), 1, arguments);
}

void DesktopApp::activate() {
  if (started_) {
    // A second launch: the running application shows its window instead.
    showWindow();
    return;
  }
  started_ = true;
  // Closing the window must not end the application; only the quit sequence does.
  g_application_hold(G_APPLICATION(application_));
  g_unix_signal_add(SIGTERM, onQuitSignal, this);
  g_unix_signal_add(SIGINT, onQuitSignal, this);

  status_.build();
  installMenus();
  window_.build(application_);
  if (mode_.showsWindowAtStart()) window_.present();
  // Comes after the window is built, because a failed launch is reported through the supervisor,
  // which has the window as one of its ports, and before prepareDownloads(), which asks for the
  // runtime folder.
  launchService();
  prepareDownloads();
}

void DesktopApp::prepareDownloads() {
  // The runtime folder exists once the service was launched; a smoke test saves into it.
  const std::filesystem::path runtime = supervisor_->runtimeFolder().value_or(std::filesystem::path());
  if (mode_.isSmoke()) {
    // The read-only flag counts only together with companionSmoke; without that, the run is a
    // studio one whatever the flag says.
    const SmokeKind kind = !mode_.companionSmoke     ? SmokeKind::studio
                           : mode_.companionReadOnly ? SmokeKind::companionReadOnly
                                                     : SmokeKind::companion;
    // mode_.smoke is dereferenced here, so isSmoke() has to imply that it holds a result file.
    smoke_ = std::make_unique<SmokeRun>(
        kind, *mode_.smoke,
        SmokeRun::Ports{results_, scheduler_, window_, *this,
                        [this](std::string_view message) { supervisor_->failed(message); }});
  }
  DownloadHandler::Settings settings{runtime, resources_, std::nullopt};
  const std::string version = readBundleInfo(resources_).shortVersion;
  // A bundle without a version leaves the setting unset instead of passing on an empty text.
  if (!version.empty()) settings.shortVersion = version;
  // smoke_.get() is null outside the smoke modes. The handler borrows the pointer, and since
  // smoke_ is declared before downloads_ it is destroyed after it.
  downloads_ = std::make_unique<DownloadHandler>(std::move(settings), saveDialog_, window_, files_, smoke_.get());
  if (window_.web() != nullptr) routeDownloads(window_.web(), *downloads_);
}

// Runs one of the bundle's scripts in the page and hands its outcome to the smoke run, as a
// returned value or as the thrown text. A script that cannot be read fails the run through the
// supervisor, so it does not wait for an outcome that would never come.
void DesktopApp::runSmokeScript(SmokeScript script) {
  if (!smoke_) return;
  const std::filesystem::path file = resources_ / kSmokeScriptFolder / (script == SmokeScript::studio ? kStudioSmokeScript : kCompanionSmokeScript);
  const std::optional<std::string> body = files_.read(file);
  if (!body) {
    supervisor_->failed(kSmokeScriptMissing);
    return;
  }
  std::map<std::string, bool> arguments;
  // The studio script is called with no arguments at all.
  if (script == SmokeScript::companion) arguments[kReadOnlyArgument] = mode_.companionReadOnly;
  window_.callAsyncFunction(*body, arguments, [this](std::optional<nlohmann::json> returned, const std::string& thrown) {
    // The answer comes through a callback, so the run is looked up again here and not assumed to
    // be there still.
    if (!smoke_) return;
    if (returned) {
      smoke_->scriptReturned(std::move(*returned));
    } else {
      smoke_->scriptThrew(thrown);
    }
  });
}

// Builds the menu bar from the inside out: two unnamed sections keep About and the update check
// apart from Quit in the application menu, and the edit menu follows beside it.
void DesktopApp::installMenus() {
  GMenu* bar = g_menu_new();

  GMenu* appMenu = g_menu_new();
  GMenu* information = g_menu_new();
  addEntry(application_, information, {"about", kAboutItem, nullptr, aboutAction}, this);
  addEntry(application_, information, {"check-updates", kCheckUpdatesItem, nullptr, updatesAction}, this);
  g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(information));
  GMenu* quitting = g_menu_new();
  const std::string quitKey = control(kQuitKey);
  addEntry(application_, quitting, {"quit", kQuitItem, quitKey.c_str(), quitAction}, this);
  g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(quitting));
  g_menu_append_submenu(bar, kApplicationMenuTitle, G_MENU_MODEL(appMenu));

  GMenu* editMenu = g_menu_new();
  const std::string undoKey = control(kUndoKey);
  const std::string redoKey = std::string("<Control><Shift>") + kRedoKey;
  const std::string cutKey = control(kCutKey);
  const std::string copyKey = control(kCopyKey);
  const std::string pasteKey = control(kPasteKey);
  const std::string selectAllKey = control(kSelectAllKey);
  addEntry(application_, editMenu, {"undo", kUndoItem, undoKey.c_str(), undoAction}, this);
  addEntry(application_, editMenu, {"redo", kRedoItem, redoKey.c_str(), redoAction}, this);
  addEntry(application_, editMenu, {"cut", kCutItem, cutKey.c_str(), cutAction}, this);
  addEntry(application_, editMenu, {"copy", kCopyItem, copyKey.c_str(), copyAction}, this);
  addEntry(application_, editMenu, {"paste", kPasteItem, pasteKey.c_str(), pasteAction}, this);
  addEntry(application_, editMenu, {"select-all", kSelectAllItem, selectAllKey.c_str(), selectAllAction}, this);
  g_menu_append_submenu(bar, kEditMenu, G_MENU_MODEL(editMenu));

  gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
  // Each menu holds references to the models linked into it and the application holds the bar, so
  // dropping these local references frees nothing that is in use.
  g_object_unref(information);
  g_object_unref(quitting);
  g_object_unref(appMenu);
  g_object_unref(editMenu);
  g_object_unref(bar);
}

// A missing data home and an error from the supervisor end in the same failed() call; an empty
// `error` means that the launch went through.
void DesktopApp::launchService() {
  std::optional<std::string> error;
  if (!dataFolder_ && !mode_.isSmoke()) {
    error = "neither XDG_DATA_HOME nor HOME names an absolute folder";
  } else {
    error = supervisor_->launchService();
  }
  if (!error) return;
  // The window shows the product's sentence; the cause goes where a developer looks for it.
  g_printerr("desktop-app: %s\n", error->c_str());
  supervisor_->failed(kServiceCouldNotLaunch);
}

void DesktopApp::showWindow() { window_.present(); }

// Reads the information file anew each time. When it is missing, aboutText() gets an empty version
// and a null channel.
void DesktopApp::about() {
  const BundleInfo info = readBundleInfo(resources_);
  window_.showAbout(aboutText(info.shortVersion, info.channel));
}

void DesktopApp::checkForUpdates() {
  showWindow();
  // Opens the page's updates panel, where the check's result shows.
  window_.runScript(kOpenUpdatesScript);
  updates_->check();
}

// Can run for more than one page load. PageLoadState tells pageLoadSteps() what is already
// running, so that a later load need not start it twice.
void DesktopApp::pageFinishedLoading() {
  window_.hideLabel();
  window_.showWebView();
  // Both calls are made at every finished load, so start() has to bear being repeated.
  updates_->start();
  updates_->publish();
  PageLoadState state;
  state.heartbeatRunning = supervisor_->heartbeatRunning();
  state.powerObserversRegistered = sleepWatch_.started();
  state.smoke = mode_.isSmoke();
  state.smokeStarted = smokeStarted_;
  state.companionSmoke = mode_.companionSmoke;
  const PageLoadSteps steps = pageLoadSteps(state);
  if (steps.startHeartbeat) supervisor_->startHeartbeat();
  if (steps.registerPowerObservers) {
    // The first callback serves going to sleep, the second waking up.
    sleepWatch_.start([this] { supervisor_->stopAudio(); },
                      [this] {
                        // Both values are read at the wake-up, not at registration, because a quit
                        // may have begun or the heartbeat may have stopped since then.
                        if (restartsHeartbeatOnWake(supervisor_->quitting(), supervisor_->heartbeatRunning())) {
                          supervisor_->startHeartbeat();
                        }
                      });
  }
  if (steps.smokeScript != SmokeScript::none) {
    // Set before the script runs, so a further page load reports the smoke test as started.
    smokeStarted_ = true;
    runSmokeScript(steps.smokeScript);
  }
}

void DesktopApp::pageFailed(PageFailure failure) {
  // No message means that the failure is not to be reported, and it is dropped. The rule is told
  // whether a quit is under way.
  if (auto message = pageFailureMessage(failure, supervisor_->quitting())) supervisor_->failed(*message);
}

// Asked again for each event, so the rules judge by the origin of that moment; it is empty while
// the supervisor has none.
std::optional<Url> DesktopApp::serviceOrigin() const {
  const auto& origin = supervisor_->origin();
  if (!origin) return std::nullopt;
  return parseUrl(*origin);
}

NavigationDecision DesktopApp::decideNavigation(const NavigationAction& action) {
  // The qualifier is needed: the bare name would find this member function, which takes one
  // argument, and hide the free function.
  return ravo::desktop::decideNavigation(action, serviceOrigin(), links_);
}

WorkspaceReply DesktopApp::workspaceMessage(const WorkspaceMessage& message) {
  return answerWorkspaceMessage(message, serviceOrigin(), *preference_);
}

void DesktopApp::updatesMessage(const WorkspaceMessage& message) {
  // A message that yields no request is dropped, and the page gets no answer from here.
  if (const auto request = readUpdateRequest(message, serviceOrigin())) updates_->pageRequest(*request);
}

// An immediate reply ends the application here; otherwise only the flag is set and the main loop
// goes on. During that wait terminating_ is still false, so a second Quit asks the quit sequence
// again, while after terminate() further requests return at once.
void DesktopApp::requestTermination() {
  if (terminating_) return;
  if (quit_->shouldTerminate() == TerminateReply::now) {
    terminate();
  } else {
    waitingToTerminate_ = true;
  }
}

void DesktopApp::replyToDeferredTermination() {
  if (!waitingToTerminate_) return;
  // Cleared first, so a second reply finds nobody waiting and does nothing.
  waitingToTerminate_ = false;
  terminate();
}

// g_application_quit() ends the main loop in spite of the hold taken in activate(). The shutdown
// signal follows as the loop ends and leads to shutdown().
void DesktopApp::terminate() {
  terminating_ = true;
  g_application_quit(G_APPLICATION(application_));
}

void DesktopApp::shutdown() {
  if (cleanedUp_) return;
  // Set before the clean-up, so a call made from within it cannot start it again.
  cleanedUp_ = true;
  quit_->willTerminate();
}

// Opens a short-lived store on the named domain, apart from defaults_. Without a config folder
// nothing was kept, so nothing has to be removed.
void DesktopApp::removeDefaultsDomain(const std::string& domain) {
  if (configFolder_) KeyFileStore(*configFolder_, domain).removeDomain();
}

void DesktopApp::removeSleepWakeObservers() { sleepWatch_.stop(); }

// The same condition that post() needs before it sends anything.
bool DesktopApp::serviceReady() const { return supervisor_->origin().has_value(); }

// Without an origin the request is dropped and onReply is never called, so a caller that depends
// on the answer has to ask serviceReady() first.
void DesktopApp::post(const std::string& path, ReplyHandler onReply) {
  const auto& origin = supervisor_->origin();
  if (!origin) return;
  const std::string url = serviceEndpointUrl(*origin, path);
  const HttpHeaders headers = servicePostHeaders(*origin, supervisor_->token());
  // Replies arrive on the main loop here, so the handler may bring the window forward directly.
  HttpClient::ReplyHandler done;
  // An empty onReply leaves `done` empty too; wrapping it would hide from the client that there is
  // nobody to call.
  if (onReply) done = [onReply = std::move(onReply)](std::optional<std::string> reply) { onReply(reply); };
  serviceHttp_->post(url, headers, std::string(kEmptyJsonBody), std::move(done));
}

}  // namespace ravo::desktop::shell
