/*
 * Carries a page's downloads from WebKit to a DownloadHandler and back. routeDownloads listens on
 * the web context; a download of the routed view then gets its own signal handlers, which ask for
 * a destination and later report one ending, failed or finished. The destination may come long
 * after the question, so the download stays referenced until the answer callback runs.
 * NativeSaveDialog gets such an answer from a modal file chooser, and DiskFiles reads a whole file
 * back into memory.
 */
#include "page_downloads.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

namespace ravo::desktop::shell {

namespace {

constexpr const char* kSaveDialogTitle = "Save";
constexpr const char* kSaveButton = "_Save";
constexpr const char* kCancelButton = "_Cancel";
// Marks a download WebKit reported as failed: it reports "finished" after "failed" as well.
constexpr const char* kFailedMark = "ravo-download-failed";

// Carries the callback through the C signal: ask allocates it, dialogAnswered frees it.
struct DialogReply {
  std::function<void(std::optional<std::filesystem::path>)> chosen;
};

void dialogAnswered(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* reply = static_cast<DialogReply*>(data);
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  // The callback is moved out and the dialog released first, so nothing here is touched after
  // chosen runs, and chosen may open another dialog.
  auto chosen = std::move(reply->chosen);
  delete reply;
  g_object_unref(dialog);
  chosen(std::move(path));
}

DownloadHandler& handlerOf(gpointer data) { return *static_cast<DownloadHandler*>(data); }
// The object's address serves as the id, so it tells downloads apart only while they are alive.
DownloadId idOf(WebKitDownload* download) { return reinterpret_cast<DownloadId>(download); }

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  // Answered later, when the dialog closes: the download waits until then, holding a reference.
  g_object_ref(download);
  // The callback drops the reference taken above, so the handler must call it exactly once.
  handlerOf(data).destinationWanted(idOf(download), suggested == nullptr ? "" : suggested,
                                    [download](std::optional<std::filesystem::path> destination) {
                                      if (destination) {
                                        // The dialog asked before replacing a file; the smoke
                                        // folder is fresh.
                                        webkit_download_set_allow_overwrite(download, TRUE);
                                        webkit_download_set_destination(download, destination->c_str());
                                      } else {
                                        // WebKit answers a cancel with its failed signal, so the
                                        // handler hears of this ending too.
                                        webkit_download_cancel(download);
                                      }
                                      g_object_unref(download);
                                    });
  return TRUE;
}

void downloadFinished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedMark) != nullptr) return;
  handlerOf(data).finished(idOf(download));
}

void downloadFailed(WebKitDownload* download, GError*, gpointer data) {
  // Set before finished arrives, which downloadFinished then swallows.
  g_object_set_data(G_OBJECT(download), kFailedMark, GINT_TO_POINTER(1));
  handlerOf(data).failed(idOf(download));
}

struct Route {
  WebKitWebView* web;
  DownloadHandler* handler;
};

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const Route& route = *static_cast<Route*>(data);
  // Only the workspace's own page downloads through here.
  if (webkit_download_get_web_view(download) != route.web) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), route.handler);
  g_signal_connect(download, "finished", G_CALLBACK(downloadFinished), route.handler);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), route.handler);
}

// Runs when the signal connection goes away, so the Route lives as long as downloadStarted can be
// called with it.
void forgetRoute(gpointer data, GClosure*) { delete static_cast<Route*>(data); }

}  // namespace

void NativeSaveDialog::ask(const std::string& fileName,
                           std::function<void(std::optional<std::filesystem::path>)> chosen) {
  GtkWidget* parent = parent_ ? parent_() : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(kSaveDialogTitle, parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, kSaveButton, kCancelButton);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), fileName.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(dialogAnswered), new DialogReply{std::move(chosen)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// An empty file gives an empty string, not nullopt: the insertion then fails on bytes, while in,
// the stream checked below, is not bad.
std::optional<std::string> DiskFiles::read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

void routeDownloads(WebKitWebView* web, DownloadHandler& handler) {
  g_signal_connect_data(webkit_web_view_get_context(web), "download-started", G_CALLBACK(downloadStarted),
                        new Route{web, &handler}, forgetRoute, GConnectFlags(0));
}

}  // namespace ravo::desktop::shell
