/*
 * Decides where a download is saved and what happens when it ends. In an ordinary run the user
 * picks the place, and the outcome of a practice export is told to the page through a script. In a
 * smoke run the file goes straight into the runtime folder, and its contents are checked and noted
 * in the run's result. The set of practice downloads links the calls: an id goes in when a
 * destination is wanted and comes out at the first outcome, so later ones stay silent.
 */
#include "ravo/desktop/download_handler.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ravo::desktop {

namespace {
constexpr std::string_view kWaveSuffix = ".wav";
constexpr const char* kResultScriptStart = "window.ravoDownloadResult?.('";
constexpr const char* kResultScriptEnd = "')";
constexpr const char* kStatusKey = "status";
constexpr const char* kFailedStatus = "failed";
constexpr const char* kVersionKey = "version";
constexpr const char* kExportSavedKey = "native_export_saved";
constexpr const char* kPackagesVerifiedKey = "native_extension_downloads_verified";
constexpr const char* kPackageCountKey = "extension_download_count";

bool isPackageName(const std::string& name) { return name == kSetupPackageName || name == kDesktopPackageName; }
}  // namespace

bool isPracticeExport(const std::string& suggestedName) {
  // A shorter name is refused first, because the subtraction below would wrap around. "Take.WAV"
  // passes, since its last four characters are lowered before the comparison.
  if (suggestedName.size() < kWaveSuffix.size()) return false;
  std::string ending = suggestedName.substr(suggestedName.size() - kWaveSuffix.size());
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  return ending == kWaveSuffix;
}

std::string savedFileName(const std::string& suggestedName) {
  // Keeps only the last path component: "../a/take.wav" becomes "take.wav".
  return std::filesystem::path(suggestedName).filename().string();
}

std::string downloadResultScript(const char* status) {
  // The status goes between the quotes unescaped, so it must hold no quote or backslash.
  return std::string(kResultScriptStart) + status + kResultScriptEnd;
}

DownloadHandler::DownloadHandler(Settings settings, SaveDialog& dialog, PageScriptRunner& page, FileContents& files,
                                 SmokeRun* smoke)
    : settings_(std::move(settings)),
      dialog_(dialog),
      page_(page),
      files_(files),
      smoke_(smoke),
      self_(std::make_shared<DownloadHandler*>(this)) {}

// Open dialog callbacks hold only a weak reference to this cell; the null tells one that has
// already locked it that the handler is gone.
DownloadHandler::~DownloadHandler() { *self_ = nullptr; }

void DownloadHandler::destinationWanted(DownloadId download, const std::string& suggestedName,
                                        DestinationReply reply) {
  const std::string name = savedFileName(suggestedName);
  if (smoke_ != nullptr) {
    const std::filesystem::path destination = settings_.runtimeFolder / name;
    smoke_->setDownload(destination);
    reply(destination);
    return;
  }
  if (isPracticeExport(suggestedName)) practice_.insert(download);
  std::weak_ptr<DownloadHandler*> owner = self_;
  dialog_.ask(name, [owner, download, reply = std::move(reply)](std::optional<std::filesystem::path> chosen) {
    if (chosen) {
      reply(std::move(chosen));
      return;
    }
    const auto handler = owner.lock();
    if (handler && *handler != nullptr && (*handler)->practice_.erase(download) != 0) {
      (*handler)->publish(kDownloadCanceled);
    }
    // The download gets its answer even when the handler is gone; only the message to the page is
    // left out.
    reply(std::nullopt);
  });
}

void DownloadHandler::finished(DownloadId download) {
  if (practice_.erase(download) != 0) {
    publish(kDownloadSaved);
    return;
  }
  // The checks below dereference both the result and the download path, so both must be there.
  if (smoke_ == nullptr || smoke_->result() == nullptr || !smoke_->download()) return;
  if (smoke_->kind() == SmokeKind::companionReadOnly) {
    checkIntegration();
  } else {
    checkExport();
  }
}

void DownloadHandler::failed(DownloadId download) {
  if (practice_.erase(download) != 0) {
    publish(kDownloadFailed);
    return;
  }
  if (smoke_ != nullptr) smoke_->fail(kNativeDownloadFailed);
}

void DownloadHandler::publish(const char* status) { page_.runPageScript(downloadResultScript(status)); }

void DownloadHandler::checkIntegration() {
  const std::string name = smoke_->download()->filename().string();
  const std::optional<std::string> saved = files_.read(*smoke_->download());
  const std::optional<std::string> reference =
      files_.read(settings_.resourcesFolder / (std::string(kIntegrationsFolder) + name));
  const bool verified = isPackageName(name) && saved && reference && *saved == *reference;
  auto& packages = smoke_->integrationDownloads();
  packages[name] = verified;
  // Only a verified setup package leaves the run open. If it arrives first and fails, the run ends
  // here with a count of 1, because failed packages are recorded too.
  if (verified && name == kSetupPackageName) {
    // The second package comes as a download of its own, and ends the run when it is checked.
    page_.runPageScript(kSecondPackageScript);
    return;
  }
  const auto verifiedPackage = [&packages](const char* package) {
    const auto found = packages.find(package);
    return found != packages.end() && found->second;
  };
  const bool both = verifiedPackage(kSetupPackageName) && verifiedPackage(kDesktopPackageName);
  nlohmann::json& result = *smoke_->result();
  result[kPackagesVerifiedKey] = both;
  result[kPackageCountKey] = packages.size();
  if (!both) result[kStatusKey] = kFailedStatus;
  smoke_->finish();
}

void DownloadHandler::checkExport() {
  const std::optional<std::string> text = files_.read(*smoke_->download());
  nlohmann::json exported;
  // Bad JSON gives a discarded value and an unread file leaves null; neither is an object, so both
  // end as not saved.
  if (text) exported = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  std::optional<std::string> version;
  if (exported.is_object()) {
    const auto found = exported.find(kVersionKey);
    if (found != exported.end() && found->is_string()) version = found->get<std::string>();
  }
  // A missing version matches only a build that has none either.
  const bool saved = exported.is_object() && version == settings_.shortVersion;
  nlohmann::json& result = *smoke_->result();
  result[kExportSavedKey] = saved;
  // The status is touched only on failure, so one set earlier stays as it is.
  if (!saved) result[kStatusKey] = kFailedStatus;
  smoke_->finish();
}

}  // namespace ravo::desktop
