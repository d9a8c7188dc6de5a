#pragma once
// A smoke test after its page script has run: what the script's result leads to (the result file
// at once, or a native download the page is asked for first), the time limit on that download,
// and the one way every run ends: the result file written, then the quit.
//
// Main thread only. The result being kept (`result()` present) is what arms the time limit; the
// download handling finishes the run and clears it, which disarms the limit.
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/update_controller.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::desktop {

inline constexpr const char* kSetupPackageName = "Ravo-Tone-Setup.mcpb";
inline constexpr const char* kDesktopPackageName = "Ravo-Tone-OpenAI-Desktop.zip";

inline constexpr const char* kExportNotCompleted = "Native export did not complete.";
inline constexpr const char* kExtensionDownloadNotCompleted = "Native extension download did not complete.";

inline constexpr std::chrono::seconds kExportLimit{10};
inline constexpr std::chrono::seconds kExtensionDownloadLimit{12};

enum class SmokeKind { studio, companion, companionReadOnly };

// The page's scripts that start the download continuations.
inline constexpr const char* kExportSetupScript = "document.getElementById('exportSetup').click()";
inline constexpr const char* kFirstPackageScript = "downloadIntegration('claude','Ravo-Tone-Setup.mcpb')";
inline constexpr const char* kSecondPackageScript = "downloadIntegration('openai','Ravo-Tone-OpenAI-Desktop.zip')";

// The result file's text: pretty-printed with its keys sorted, so two runs compare line by line.
std::string smokeResultText(const nlohmann::json& result);

class SmokeRun {
public:
  struct Ports {
    ResultFileWriter& results;
    Scheduler& scheduler;
    PageScriptRunner& page;
    ApplicationPort& application;
    // The application's own failure path: writes {"status": "failed", "error": message} and quits.
    std::function<void(std::string_view message)> failed;
  };

  SmokeRun(SmokeKind kind, std::filesystem::path resultFile, Ports ports);

  SmokeKind kind() const { return kind_; }

  // The page script's outcome: its returned value, or the description of what it threw.
  void scriptReturned(nlohmann::json result);
  void scriptThrew(std::string_view description);

  // The result kept while a download continuation runs; absent before and after.
  nlohmann::json* result() { return result_ ? &*result_ : nullptr; }
  // Where the smoke test's download went, once one was asked for.
  const std::optional<std::filesystem::path>& download() const { return download_; }
  void setDownload(std::filesystem::path path) { download_ = std::move(path); }
  // Integration packages checked so far, by file name.
  std::map<std::string, bool>& integrationDownloads() { return integrations_; }

  // Writes the kept result, forgets it (disarming the time limit) and asks the application to quit.
  void finish();
  // Ends the run through the application's failure path, forgetting the kept result.
  void fail(std::string_view message);

private:
  void writeAndQuit(const nlohmann::json& result);
  void continueWith(nlohmann::json result, const char* script, std::chrono::seconds limit, const char* lateMessage);

  SmokeKind kind_;
  std::filesystem::path resultFile_;
  Ports ports_;
  std::optional<nlohmann::json> result_;
  std::optional<std::filesystem::path> download_;
  std::map<std::string, bool> integrations_;
  std::unique_ptr<TimerHandle> limit_;
};

}  // namespace ravo::desktop
