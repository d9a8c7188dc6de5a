/*
 * Lets a test drive the running application over a Unix socket and record its HTTP traffic, each
 * switched on by an environment variable. A connection carries one command line: incoming reads
 * it, TestControl::answer picks the command, and sendReply writes one line of JSON and closes. A
 * script's reply comes later, so the reply travels as a callback that frees the Exchange when it
 * runs. Commands run on the main loop and read live widgets, so a slow one holds up the
 * application. JournalingHttpClient wraps the real client and writes one line for a request and
 * another for its reply.
 */
#include "test_control.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace ravo::desktop::shell {

namespace {

constexpr const char* kControlSocketVariable = "RAVO_DESKTOP_TEST_CONTROL";
constexpr const char* kJournalVariable = "RAVO_DESKTOP_TEST_JOURNAL";
constexpr const char* kUnknownCommand = "unknown command";
constexpr const char* kFileNotSelected = "the file panel did not select the file";
// How long the file panel may take to list the chosen file's folder: on a machine busy with other
// tests listing a folder has taken several seconds.
constexpr gint64 kFileListingMicroseconds = 20 * G_USEC_PER_SEC;

// The clock starts at the first call, not at process start, so the first journal line is at about
// 0 and later ones count from it.
double secondsSinceStart() {
  static const gint64 start = g_get_monotonic_time();
  return static_cast<double>(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
}

// Reads the widget's own visible flag, so a minimised window or one behind others still counts as
// visible; null counts as hidden.
bool visible(GtkWidget* widget) { return widget != nullptr && gtk_widget_get_visible(widget); }

// One connection: the command line is read, the reply written, the connection closed.
struct Exchange {
  GSocketConnection* connection;
};

// Ends the exchange and frees it, so it must run exactly once for a connection. Write errors are
// ignored: a test that has hung up gets no reply and the application carries on.
void sendReply(Exchange* exchange, const std::string& reply) {
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(exchange->connection));
  const std::string line = reply + "\n";
  g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(exchange->connection), nullptr, nullptr);
  g_object_unref(exchange->connection);
  delete exchange;
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* exchange = new Exchange{G_SOCKET_CONNECTION(g_object_ref(connection))};
  GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  // The test writes its command at once, so a blocking read of one line is brief.
  gchar* line = g_data_input_stream_read_line_utf8(in, nullptr, nullptr, nullptr);
  g_object_unref(in);
  // A closed connection or a line that is not UTF-8 gives null, which becomes an empty command and
  // is answered as unknown.
  const std::string command = line != nullptr ? line : "";
  g_free(line);
  static_cast<TestControl*>(data)->answer(command,
                                          [exchange](const std::string& reply) { sendReply(exchange, reply); });
  return TRUE;
}

struct ScriptCall {
  std::function<void(const std::string&)> send;
};

void scriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  nlohmann::json reply;
  if (value == nullptr) {
    reply["error"] = error != nullptr ? error->message : "no result";
    g_clear_error(&error);
  } else {
    // The result becomes text as with JavaScript's String(), so the number 3 arrives as "3" and a
    // plain object as "[object Object]".
    gchar* text = jsc_value_to_string(value);
    reply["result"] = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(value);
  }
  call->send(reply.dump());
}

}  // namespace

// If the journal cannot be opened, journal_ is null and requests pass through unrecorded. Append
// mode keeps the lines of an earlier run.
JournalingHttpClient::JournalingHttpClient(HttpClient& inner, const char* journalPath)
    : inner_(inner), journal_(std::fopen(journalPath, "a")) {}

JournalingHttpClient::~JournalingHttpClient() {
  if (journal_ != nullptr) std::fclose(journal_);
}

// body has three forms: a null pointer leaves the field out, an empty optional writes null for a
// reply without data, and otherwise the text is written. Line breaks in a body are escaped, so an
// event stays on one line.
void JournalingHttpClient::write(const char* event, const char* method, const std::string& url,
                                 const std::optional<std::string>* body) {
  if (journal_ == nullptr) return;
  nlohmann::json line = {{"event", event}, {"method", method}, {"url", url}, {"time", secondsSinceStart()}};
  if (body != nullptr) line["body"] = *body ? nlohmann::json(**body) : nlohmann::json(nullptr);
  // A body may hold bytes that are not UTF-8; dump would throw on them by default, and replace
  // puts U+FFFD there instead.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), journal_);
  // Flushed at once: the test reads the journal after the application has gone.
  std::fflush(journal_);
}

// Writes the sent line at once and wraps done so that the reply line comes before the caller's
// handler runs. The wrapper captures this, so the journaling client must outlive the requests in
// flight.
HttpClient::ReplyHandler JournalingHttpClient::journaled(const char* method, const std::string& url,
                                                         ReplyHandler done) {
  write("sent", method, url, nullptr);
  return [this, method, url, done = std::move(done)](std::optional<std::string> body) {
    write("reply", method, url, &body);
    if (done) done(std::move(body));
  };
}

void JournalingHttpClient::post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                                ReplyHandler done) {
  // The argument is evaluated before the call, so the sent line comes first even when inner_
  // answers at once, as SoupHttpClient does for a URL it cannot parse.
  inner_.post(url, headers, body, journaled("POST", url, std::move(done)));
}

void JournalingHttpClient::get(const std::string& url, const HttpHeaders& headers, bool ignoreCache,
                               ReplyHandler done) {
  inner_.get(url, headers, ignoreCache, journaled("GET", url, std::move(done)));
}

TestControl::TestControl(ControlledParts parts) : parts_(std::move(parts)) {
  const char* socketPath = std::getenv(kControlSocketVariable);
  if (socketPath == nullptr || *socketPath == '\0') return;
  service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath);
  GError* error = nullptr;
  // Binding fails when the socket path already exists, for one. The failure is printed and the
  // application keeps running, only without control.
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    g_printerr("desktop-app: the test control cannot listen on %s: %s\n", socketPath, error->message);
    g_clear_error(&error);
  }
  g_object_unref(address);
  g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
  g_socket_service_start(service_);
}

TestControl::~TestControl() {
  if (service_ == nullptr) return;
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

// Gives back inner itself when no journal is wanted, else a wrapper owned here, which inner must
// outlive. Call it once: another call would destroy the wrapper handed out before.
HttpClient& TestControl::httpClient(HttpClient& inner) {
  const char* journalPath = std::getenv(kJournalVariable);
  if (journalPath == nullptr || *journalPath == '\0') return inner;
  journaling_ = std::make_unique<JournalingHttpClient>(inner, journalPath);
  return *journaling_;
}

// Splits at the first space only, so the argument keeps its own spaces: "script 1 + 2" runs "1 +
// 2" and replies {"result":"3"}. Each path calls send once, directly or from scriptFinished.
void TestControl::answer(const std::string& command, std::function<void(const std::string& reply)> send) {
  const size_t space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : command.substr(space + 1);
  if (verb == "state") return send(state());
  if (verb == "screenshot") return send(screenshot(argument));
  if (verb == "dialog") return send(argument.empty() ? dialogs() : answerDialog(argument));
  if (verb == "action") {
    const auto found = parts_.actions.find(argument);
    if (found == parts_.actions.end()) return send(nlohmann::json{{"error", kUnknownCommand}}.dump());
    // Answered first: quitting may end the application before a reply could be written.
    send(nlohmann::json{{"ok", true}}.dump());
    found->second();
    return;
  }
  if (verb == "script" && parts_.window.web() != nullptr) {
    webkit_web_view_evaluate_javascript(parts_.window.web(), argument.c_str(), -1, nullptr, nullptr, nullptr,
                                        scriptFinished, new ScriptCall{std::move(send)});
    return;
  }
  send(nlohmann::json{{"error", kUnknownCommand}}.dump());
}

// Title, size and active state appear only when there is a window, service and runtimeFolder only
// when there is a supervisor. Inside those two a value not known is null, so a test can tell a
// missing supervisor from one without a process.
std::string TestControl::state() const {
  nlohmann::json state;
  const WorkspaceWindow& window = parts_.window;
  GtkWidget* toplevel = window.window();
  state["window"] = {{"exists", toplevel != nullptr}, {"visible", visible(toplevel)}};
  if (toplevel != nullptr) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(toplevel), &width, &height);
    const char* title = gtk_window_get_title(GTK_WINDOW(toplevel));
    state["window"]["title"] = title != nullptr ? title : "";
    state["window"]["width"] = width;
    state["window"]["height"] = height;
    state["window"]["active"] = gtk_window_is_active(GTK_WINDOW(toplevel)) != FALSE;
  }
  GtkWidget* label = window.label();
  state["label"] = {{"visible", visible(label)},
                    {"text", label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : ""}};
  WebKitWebView* web = window.web();
  state["webView"] = {{"visible", visible(web != nullptr ? GTK_WIDGET(web) : nullptr)},
                      {"uri", web != nullptr && webkit_web_view_get_uri(web) != nullptr ? webkit_web_view_get_uri(web)
                                                                                        : ""},
                      {"loading", web != nullptr && webkit_web_view_is_loading(web)}};
  const StatusDisplay display = parts_.status.display();
  state["status"] = {{"title", display.title},
                     {"tooltip", display.tooltip ? nlohmann::json(*display.tooltip) : nlohmann::json(nullptr)}};
  if (const ServiceSupervisor* supervisor = parts_.supervisor()) {
    state["service"] = {{"pid", supervisor->servicePid() ? nlohmann::json(*supervisor->servicePid()) : nullptr},
                        {"origin", supervisor->origin() ? nlohmann::json(*supervisor->origin()) : nullptr},
                        {"heartbeat", supervisor->heartbeatRunning()},
                        {"quitting", supervisor->quitting()}};
    const auto& runtime = supervisor->runtimeFolder();
    state["runtimeFolder"] = runtime ? nlohmann::json(runtime->string()) : nlohmann::json(nullptr);
  }
  return state.dump();
}

namespace {
// The visible dialogs, newest last.
std::vector<GtkDialog*> openDialogs() {
  std::vector<GtkDialog*> found;
  // The list is ours to free but its widgets are borrowed. A chooser shown by a desktop portal
  // lives in another process and is not among them.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_visible(widget)) found.push_back(GTK_DIALOG(widget));
  }
  g_list_free(toplevels);
  return found;
}

nlohmann::json describeDialog(GtkDialog* dialog) {
  nlohmann::json described;
  described["kind"] = GTK_IS_FILE_CHOOSER(dialog) ? "file" : GTK_IS_MESSAGE_DIALOG(dialog) ? "confirm" : "other";
  if (GTK_IS_MESSAGE_DIALOG(dialog)) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    described["text"] = text != nullptr ? text : "";
    g_free(text);
  }
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    described["multiple"] = gtk_file_chooser_get_select_multiple(chooser) != FALSE;
    described["save"] = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      described["name"] = name != nullptr ? name : "";
      g_free(name);
    }
  }
  nlohmann::json buttons = nlohmann::json::array();
  // Cancel comes first whatever the order on screen, and a dialog lacking either response gives a
  // shorter list. Labels keep their mnemonic underscore, as in "_Save".
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (button == nullptr || !GTK_IS_BUTTON(button)) continue;
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    buttons.push_back(label != nullptr ? label : "");
  }
  described["buttons"] = buttons;
  return described;
}
}  // namespace

std::string TestControl::dialogs() const {
  nlohmann::json list = nlohmann::json::array();
  for (GtkDialog* dialog : openDialogs()) list.push_back(describeDialog(dialog));
  return nlohmann::json{{"dialogs", list}}.dump();
}

// Acts on the newest visible dialog. "accept /tmp/a b.wav" splits at the first space into the
// answer and the path "/tmp/a b.wav"; "accept" alone takes the dialog as it stands.
std::string TestControl::answerDialog(const std::string& how) const {
  const auto open = openDialogs();
  if (open.empty()) return nlohmann::json{{"error", "no dialog is open"}}.dump();
  GtkDialog* dialog = open.back();
  const size_t space = how.find(' ');
  const std::string answer = how.substr(0, space);
  if (answer == "accept") {
    if (GTK_IS_FILE_CHOOSER(dialog) && space != std::string::npos &&
        gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // A save panel names a file that need not exist yet.
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), how.substr(space + 1).c_str());
    } else if (GTK_IS_FILE_CHOOSER(dialog) && space != std::string::npos) {
      const std::string path = how.substr(space + 1);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_select_filename(chooser, path.c_str());
      // The panel lists its folder asynchronously and selects the file only once it is listed.
      // Accepting without the file would hand the page no file at all, which is no answer a
      // guitarist could give: say so instead.
      const gint64 giveUp = g_get_monotonic_time() + kFileListingMicroseconds;
      for (;;) {
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        // Compared as text, so the path must be absolute and spelled as the chooser returns it;
        // another spelling of the same file runs into the time limit.
        const bool selected = chosen != nullptr && path == chosen;
        g_free(chosen);
        if (selected) break;
        // The dialog stays open and unanswered here, so a later command can still accept or cancel
        // it.
        if (g_get_monotonic_time() > giveUp) return nlohmann::json{{"error", kFileNotSelected}}.dump();
        // Runs one round of the main loop without waiting, which lets the listing proceed. Other
        // callbacks of the application can run here too.
        g_main_context_iteration(nullptr, FALSE);
        gtk_file_chooser_select_filename(chooser, path.c_str());
      }
    }
    // Response handlers run inside this call and may destroy the dialog, so it is not used
    // afterwards.
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  } else if (answer == "cancel") {
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  } else {
    return nlohmann::json{{"error", kUnknownCommand}}.dump();
  }
  return nlohmann::json{{"ok", true}}.dump();
}

std::string TestControl::screenshot(const std::string& path) const {
  GtkWidget* toplevel = parts_.window.window();
  GdkWindow* surface = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
  // GTK creates the GDK window when the widget is realized, so a toplevel that has not been shown
  // yet also counts as no window.
  if (surface == nullptr || path.empty()) return nlohmann::json{{"error", "no window to capture"}}.dump();
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
  if (pixels == nullptr) return nlohmann::json{{"error", "the window could not be read"}}.dump();
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", &error, nullptr) != FALSE;
  nlohmann::json reply{{"saved", saved}};
  if (!saved) {
    reply["error"] = error != nullptr ? error->message : "not saved";
    g_clear_error(&error);
  }
  g_object_unref(pixels);
  return reply.dump();
}

}  // namespace ravo::desktop::shell
