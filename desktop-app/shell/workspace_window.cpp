#include "workspace_window.h"

#include "ravo/desktop/app_texts.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace ravo::desktop::shell {

namespace {

// The workspace's own near-black, so the window does not flash white before the page paints, and
// the page's warm off-white for the start-up text (22 pt, medium weight).
constexpr double kBackgroundRgb[3] = {0.039, 0.027, 0.024};
constexpr double kLabelRgb[3] = {0.91, 0.85, 0.69};
constexpr int kLabelPoints = 22;
constexpr int kLabelWeight = 500;
constexpr const char* kWindowCssName = "ravo-workspace";
constexpr const char* kLabelCssName = "ravo-startup";

std::string cssColour(const double (&rgb)[3]) {
  char text[64];
  std::snprintf(text, sizeof text, "rgb(%.1f%%,%.1f%%,%.1f%%)", rgb[0] * 100, rgb[1] * 100, rgb[2] * 100);
  return text;
}

void applyStyle(GtkWidget* window) {
  const std::string css = std::string("#") + kWindowCssName + " { background-color: " + cssColour(kBackgroundRgb) +
                          "; } #" + kLabelCssName + " { color: " + cssColour(kLabelRgb) +
                          "; font-size: " + std::to_string(kLabelPoints) +
                          "pt; font-weight: " + std::to_string(kLabelWeight) + "; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

constexpr const char* kBlobScheme = "blob:";

WorkspaceWindow& owner(gpointer data) { return *static_cast<WorkspaceWindow*>(data); }

void windowDestroyed(GtkWidget*, gpointer data) { owner(data).forgetWidgets(); }

gboolean windowDeleted(GtkWidget* window, GdkEvent*, gpointer) {
  // Closing keeps the application and the service running; a second launch shows it again.
  gtk_widget_hide(window);
  return TRUE;
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WorkspaceWindow& window = owner(data);
  if (event == WEBKIT_LOAD_STARTED) window.markLoadFailed(false);
  // WebKitGTK ends a failed load with "finished" too; only a load that did not fail has finished.
  if (event == WEBKIT_LOAD_FINISHED && !window.currentLoadFailed()) window.events().pageFinishedLoading();
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
  owner(data).markLoadFailed(true);
  // Only a navigation that never got its first answer counts; failures after it has committed
  // keep the web view's own handling.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return FALSE;
  // A navigation the policy cancelled, or one replaced by the next, is no failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  owner(data).events().pageFailed(PageFailure::provisionalNavigationFailed);
  return TRUE;
}

void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  owner(data).events().pageFailed(PageFailure::contentProcessEnded);
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses keep the web view's defaults
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationAction asked;
  if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
    if (const gchar* uri = webkit_uri_request_get_uri(request)) asked.url = uri;
  }
  asked.isLinkClick = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // WebKitGTK does not say whether a navigation asks for a download (the link's download
  // attribute is not exposed). The page's downloads are links to blob URLs it made, and it never
  // shows one as a page, so a blob navigation is taken as a download request; the policy then
  // lets through only blobs of the service's own origin.
  asked.isDownload = asked.url.rfind(kBlobScheme, 0) == 0;

  switch (owner(data).events().decideNavigation(asked)) {
    case NavigationDecision::allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::download:
      webkit_policy_decision_download(decision);
      break;
    case NavigationDecision::openInBrowser:
      g_app_info_launch_default_for_uri(asked.url.c_str(), nullptr, nullptr);
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationDecision::cancel:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// WebKitGTK hands a reply handler the posted value and nothing about the frame that sent it
// (unlike the page's frame information elsewhere). The user script is injected into the main
// frame only, and every frame navigation goes through the policy above, which lets nothing but
// the service origin load; so the sender is taken to be the main frame, and its origin is the
// origin of the document the web view shows. A same-origin child frame of the service's own page
// cannot be told apart from the main frame here.
WorkspaceMessage pageMessage(WorkspaceWindow& window, const char* handler, JSCValue* value) {
  WorkspaceMessage message;
  message.name = handler;
  message.fromMainFrame = true;
  if (const gchar* uri = webkit_web_view_get_uri(window.web())) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    const gchar* protocol = webkit_security_origin_get_protocol(origin);
    const gchar* host = webkit_security_origin_get_host(origin);
    message.sender.protocol = protocol == nullptr ? "" : protocol;
    message.sender.host = host == nullptr ? "" : host;
    message.sender.port = webkit_security_origin_get_port(origin);
    webkit_security_origin_unref(origin);
  }
  if (gchar* json = jsc_value_to_json(value, 0)) {
    message.body = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    g_free(json);
  }
  return message;
}

gboolean workspaceMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto& window = owner(data);
  const WorkspaceReply answer = window.events().workspaceMessage(pageMessage(window, kWorkspaceHandlerName, value));
  if (!answer.ok()) {
    webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
    return TRUE;
  }
  JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer.value.dump().c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void fileChosen(GtkNativeDialog* chooser, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    std::vector<const gchar*> names;
    for (GSList* file = files; file != nullptr; file = file->next) names.push_back(static_cast<const gchar*>(file->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(chooser);
}

gboolean runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(owner(data).window()),
                                                              GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  // Files only (the open action never returns folders), several exactly when the page allows it.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), webkit_file_chooser_request_get_select_multiple(request));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(fileChosen), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

void confirmAnswered(GtkDialog* dialog, gint response, gpointer data) {
  auto* question = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_confirm_set_confirmed(question, response == GTK_RESPONSE_ACCEPT);
  webkit_script_dialog_close(question);
  webkit_script_dialog_unref(question);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* question, gpointer data) {
  // Plain alerts and text prompts keep the web view's own dialogs.
  if (webkit_script_dialog_get_dialog_type(question) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(owner(data).window()),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             webkit_script_dialog_get_message(question));
  gtk_dialog_add_button(GTK_DIALOG(dialog), kConfirmCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kConfirmContinue, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(confirmAnswered), webkit_script_dialog_ref(question));
  gtk_widget_show(dialog);
  return TRUE;
}

// The update controller's handler: no reply, the page learns the outcome from the next state.
void updatesMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& window = owner(data);
  window.events().updatesMessage(pageMessage(window, kUpdatesHandlerName, webkit_javascript_result_get_js_value(result)));
}

WebKitWebView* newWebView() {
  // Nothing the page stores outlives the application; the service is on the loopback address,
  // so no proxy may stand between them.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kWorkspaceBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // No world name: the page's own world, where the bridge script runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kWorkspaceHandlerName, nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kUpdatesHandlerName);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);

  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  return web;
}

}  // namespace

void WorkspaceWindow::destroy() {
  if (window_ == nullptr) return;
  gtk_widget_destroy(window_);  // its destroy signal forgets the widgets
}

void WorkspaceWindow::forgetWidgets() {
  window_ = nullptr;
  label_ = nullptr;
  web_ = nullptr;
}

void WorkspaceWindow::build(GtkApplication* application) {
  window_ = gtk_application_window_new(application);
  gtk_widget_set_name(window_, kWindowCssName);
  gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  GdkGeometry minimum{};
  minimum.min_width = kWindowMinimumWidth;
  minimum.min_height = kWindowMinimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  applyStyle(window_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(windowDeleted), nullptr);
  g_signal_connect(window_, "destroy", G_CALLBACK(windowDestroyed), this);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  buildWebView();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_));

  label_ = gtk_label_new(kStartupText);
  gtk_widget_set_name(label_, kLabelCssName);
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0);
  gtk_widget_set_size_request(label_, kLabelWidth, -1);
  gtk_widget_set_halign(label_, GTK_ALIGN_START);
  gtk_widget_set_valign(label_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(label_, kLabelLeft);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label_);

  gtk_widget_show(overlay);
  gtk_widget_show(label_);
  // The web view stays hidden until the first page has loaded.
}

void WorkspaceWindow::buildWebView() {
  web_ = newWebView();
  GdkRGBA background{kBackgroundRgb[0], kBackgroundRgb[1], kBackgroundRgb[2], 1.0};
  webkit_web_view_set_background_color(web_, &background);

  g_signal_connect(web_, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(web_, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(web_, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
  g_signal_connect(web_, "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(web_, "run-file-chooser", G_CALLBACK(runFileChooser), this);
  g_signal_connect(web_, "script-dialog", G_CALLBACK(scriptDialog), this);
  const std::string signal = std::string("script-message-with-reply-received::") + kWorkspaceHandlerName;
  g_signal_connect(webkit_web_view_get_user_content_manager(web_), signal.c_str(), G_CALLBACK(workspaceMessage), this);
  const std::string updates = std::string("script-message-received::") + kUpdatesHandlerName;
  g_signal_connect(webkit_web_view_get_user_content_manager(web_), updates.c_str(), G_CALLBACK(updatesMessage), this);
}

void WorkspaceWindow::showLabel(std::string_view text) {
  if (label_ == nullptr) return;
  const std::string copy(text);
  gtk_label_set_text(GTK_LABEL(label_), copy.c_str());
  gtk_widget_show(label_);
}

void WorkspaceWindow::hideLabel() {
  if (label_ != nullptr) gtk_widget_hide(label_);
}

void WorkspaceWindow::hideWebView() {
  if (web_ != nullptr) gtk_widget_hide(GTK_WIDGET(web_));
}

void WorkspaceWindow::showWebView() {
  if (web_ != nullptr) gtk_widget_show(GTK_WIDGET(web_));
}

void WorkspaceWindow::loadUrl(const std::string& url) {
  if (web_ != nullptr) webkit_web_view_load_uri(web_, url.c_str());
}

void WorkspaceWindow::present() {
  if (window_ == nullptr) return;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void WorkspaceWindow::close() {
  if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

void WorkspaceWindow::runScript(const char* script) {
  if (web_ == nullptr) return;
  webkit_web_view_evaluate_javascript(web_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {
struct AsyncCall {
  WorkspaceWindow::AsyncResult done;
};

void asyncFunctionReturned(GObject* web, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(web), result, &error);
  if (value == nullptr) {
    const std::string description = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    call->done(std::nullopt, description);
    return;
  }
  nlohmann::json returned;
  if (gchar* json = jsc_value_to_json(value, 0)) {
    returned = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    g_free(json);
  }
  g_object_unref(value);
  call->done(std::move(returned), "");
}
}  // namespace

void WorkspaceWindow::callAsyncFunction(const std::string& body, const std::map<std::string, bool>& arguments,
                                        AsyncResult done) {
  if (web_ == nullptr) return;
  GVariantBuilder named;
  g_variant_builder_init(&named, G_VARIANT_TYPE("a{sv}"));
  // WebKit passes numbers, strings and dictionaries only: a flag arrives as 1 or 0.
  for (const auto& [name, value] : arguments) {
    g_variant_builder_add(&named, "{sv}", name.c_str(), g_variant_new_int32(value ? 1 : 0));
  }
  // The page's own world of its main frame, where its functions live.
  webkit_web_view_call_async_javascript_function(web_, body.c_str(), -1, g_variant_builder_end(&named), nullptr,
                                                 nullptr, nullptr, asyncFunctionReturned,
                                                 new AsyncCall{std::move(done)});
}

void WorkspaceWindow::showAbout(const AboutText& text) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                             "%s", text.message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.informative.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void WorkspaceWindow::edit(EditCommand command) {
  if (window_ == nullptr) return;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  if (focus != nullptr && WEBKIT_IS_WEB_VIEW(focus)) {
    const char* name = nullptr;
    switch (command) {
      case EditCommand::undo: name = WEBKIT_EDITING_COMMAND_UNDO; break;
      case EditCommand::redo: name = WEBKIT_EDITING_COMMAND_REDO; break;
      case EditCommand::cut: name = WEBKIT_EDITING_COMMAND_CUT; break;
      case EditCommand::copy: name = WEBKIT_EDITING_COMMAND_COPY; break;
      case EditCommand::paste: name = WEBKIT_EDITING_COMMAND_PASTE; break;
      case EditCommand::selectAll: name = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    }
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), name);
    return;
  }
  if (focus == nullptr || !GTK_IS_EDITABLE(focus)) return;
  GtkEditable* editable = GTK_EDITABLE(focus);
  switch (command) {
    case EditCommand::cut: gtk_editable_cut_clipboard(editable); break;
    case EditCommand::copy: gtk_editable_copy_clipboard(editable); break;
    case EditCommand::paste: gtk_editable_paste_clipboard(editable); break;
    case EditCommand::selectAll: gtk_editable_select_region(editable, 0, -1); break;
    case EditCommand::undo:
    case EditCommand::redo: break;  // GTK 3 entries keep no undo history
  }
}

}  // namespace ravo::desktop::shell
