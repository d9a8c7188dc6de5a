#pragma once
// The page's downloads: where each one is saved (the guitarist's choice in a save dialog, or the
// runtime folder in a smoke test), how a practice export ended (told to the page once), and, in
// the smoke tests, the check of what was saved: the setup export's version, or the integration
// packages against the bundle's reference copies.
//
// Main thread only: the shell calls it from WebKitGTK's download signals and the dialog's reply.
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/smoke_run.h"
#include "ravo/desktop/update_controller.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ravo::desktop {

inline constexpr const char* kDownloadSaved = "saved";
inline constexpr const char* kDownloadCanceled = "canceled";
inline constexpr const char* kDownloadFailed = "failed";
inline constexpr const char* kNativeDownloadFailed = "Native download did not complete.";
// Where the bundle's resources keep the reference copies of the integration packages.
inline constexpr const char* kIntegrationsFolder = "service/RavoToneService/_internal/static/integrations/";

// A practice export is a WAV recording: the suggested name ends in ".wav", in any case.
bool isPracticeExport(const std::string& suggestedName);
// The name a save dialog starts with: the suggested name's last path component.
std::string savedFileName(const std::string& suggestedName);
// The script that tells the page how a practice export ended; a page without the function is
// left alone.
std::string downloadResultScript(const char* status);

// The guitarist's save dialog, shown over the workspace window. `chosen` runs once, with the path
// saved to, or nothing when the dialog was cancelled.
class SaveDialog {
public:
  virtual ~SaveDialog() = default;
  virtual void ask(const std::string& fileName,
                   std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
};

class FileContents {
public:
  virtual ~FileContents() = default;
  // The whole file, or nothing when it cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path& path) = 0;
};

// One download, as the shell knows it (its WebKitDownload's address).
using DownloadId = std::uintptr_t;
// Gives the download its destination; nothing cancels it.
using DestinationReply = std::function<void(std::optional<std::filesystem::path>)>;

class DownloadHandler {
public:
  struct Settings {
    std::filesystem::path runtimeFolder;    // where smoke tests save without asking
    std::filesystem::path resourcesFolder;  // the bundle's resources, with the reference copies
    std::optional<std::string> shortVersion;  // the build's short version, when the bundle has one
  };
  // `smoke` is the running smoke test, or null outside the smoke modes; it outlives the handler.
  DownloadHandler(Settings settings, SaveDialog& dialog, PageScriptRunner& page, FileContents& files,
                  SmokeRun* smoke);
  ~DownloadHandler();
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

  void destinationWanted(DownloadId download, const std::string& suggestedName, DestinationReply reply);
  void finished(DownloadId download);
  void failed(DownloadId download);

  bool practiceExportPending(DownloadId download) const { return practice_.count(download) != 0; }

private:
  void publish(const char* status);
  void checkIntegration();
  void checkExport();

  Settings settings_;
  SaveDialog& dialog_;
  PageScriptRunner& page_;
  FileContents& files_;
  SmokeRun* smoke_;
  std::set<DownloadId> practice_;
  // The dialog may answer after the handler is gone; its reply then touches nothing of it.
  std::shared_ptr<DownloadHandler*> self_;
};

}  // namespace ravo::desktop
