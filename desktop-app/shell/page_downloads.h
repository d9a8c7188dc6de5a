#pragma once
// The workspace page's downloads on WebKitGTK: the web context's download signals handed to the
// core's DownloadHandler, the guitarist's save dialog (a native file chooser over the window),
// and reading back a saved file for the smoke tests' checks.
//
// Main thread only, like every GTK and WebKitGTK call.
#include "ravo/desktop/download_handler.h"

#include <functional>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace ravo::desktop::shell {

class NativeSaveDialog final : public SaveDialog {
public:
  // `parent` gives the window the dialog belongs to (or null when there is none yet).
  explicit NativeSaveDialog(std::function<GtkWidget*()> parent) : parent_(std::move(parent)) {}
  void ask(const std::string& fileName, std::function<void(std::optional<std::filesystem::path>)> chosen) override;

private:
  std::function<GtkWidget*()> parent_;
};

class DiskFiles final : public FileContents {
public:
  std::optional<std::string> read(const std::filesystem::path& path) override;
};

// Sends every download the web view starts to `handler`, which must outlive the web view's
// downloads (the application keeps both until it ends).
void routeDownloads(WebKitWebView* web, DownloadHandler& handler);

}  // namespace ravo::desktop::shell
