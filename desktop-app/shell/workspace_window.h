#pragma once
// The workspace window: the start-up label over the web view that shows the service's page,
// with the page's panels (file choice, confirmation) and the About box. It owns the widgets and
// maps WebKitGTK's signals to `WorkspaceEvents`; every rule (navigation, the bridge, failures,
// what a finished load does) is the core's, reached through those events.
//
// Main thread only. Closing the window only hides it: the application and the service keep
// running until the user quits.
#include "ravo/desktop/about_box.h"
#include "ravo/desktop/navigation_policy.h"
#include "ravo/desktop/page_events.h"
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/update_controller.h"
#include "ravo/desktop/workspace_bridge.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace ravo::desktop::shell {

inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinimumWidth = 760;
inline constexpr int kWindowMinimumHeight = 580;
// The start-up label sits 45 px from the left edge, vertically centred, at most 700 px wide.
inline constexpr int kLabelLeft = 45;
inline constexpr int kLabelWidth = 700;

class WorkspaceEvents {
public:
  virtual ~WorkspaceEvents() = default;
  virtual void pageFinishedLoading() = 0;
  virtual void pageFailed(PageFailure failure) = 0;
  virtual NavigationDecision decideNavigation(const NavigationAction& action) = 0;
  virtual WorkspaceReply workspaceMessage(const WorkspaceMessage& message) = 0;
  virtual void updatesMessage(const WorkspaceMessage& message) = 0;
};

class WorkspaceWindow final : public ServiceView, public PageScriptRunner {
public:
  explicit WorkspaceWindow(WorkspaceEvents& events) : events_(events) {}
  ~WorkspaceWindow() override { destroy(); }
  WorkspaceWindow(const WorkspaceWindow&) = delete;
  WorkspaceWindow& operator=(const WorkspaceWindow&) = delete;

  // Creates the window (hidden), the web view (hidden) and the start-up label.
  void build(GtkApplication* application);
  bool built() const { return window_ != nullptr; }
  // Destroys the widgets; the window is gone for good afterwards.
  void destroy();

  // ServiceView.
  void showLabel(std::string_view text) override;
  void hideWebView() override;
  void showWebView() override;
  void loadUrl(const std::string& url) override;

  void hideLabel();
  // Brings the window to the front and gives it the focus.
  void present();
  // As the window's close button: hides the window, the application keeps running.
  void close();
  // Runs a page script; its result and errors are ignored.
  void runScript(const char* script);
  void runPageScript(const std::string& script) override { runScript(script.c_str()); }
  // Runs `body` as an async function in the page, with `arguments` bound as variables; `done`
  // gets what it returned (as JSON), or nothing and the description of what it threw. A flag
  // reaches the page as the number 1 or 0.
  using AsyncResult = std::function<void(std::optional<nlohmann::json> returned, const std::string& thrown)>;
  void callAsyncFunction(const std::string& body, const std::map<std::string, bool>& arguments, AsyncResult done);
  void showAbout(const AboutText& text);

  // The edit commands of the Edit menu, applied to the focused widget.
  enum class EditCommand { undo, redo, cut, copy, paste, selectAll };
  void edit(EditCommand command);

  // Signal trampolines; public only so the C callbacks can reach them.
  WorkspaceEvents& events() { return events_; }
  GtkWidget* window() const { return window_; }
  WebKitWebView* web() const { return web_; }
  GtkWidget* label() const { return label_; }
  void forgetWidgets();
  bool currentLoadFailed() const { return loadFailed_; }
  void markLoadFailed(bool failed) { loadFailed_ = failed; }

private:
  void buildWebView();

  WorkspaceEvents& events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
  WebKitWebView* web_ = nullptr;
  bool loadFailed_ = false;  // the current load failed; its "finished" is no page
};

}  // namespace ravo::desktop::shell
