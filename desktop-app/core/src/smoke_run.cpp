/*
 * Carries a smoke test from the page script's result to the result file and the application's end.
 * A passed studio or read-only companion script is only half the run: its result is parked in
 * result_ while the page is asked for a download under a time limit. finish writes the parked
 * result, while fail drops it and reports a message instead. An empty result_ therefore means that
 * no download is awaited.
 */
#include "ravo/desktop/smoke_run.h"

#include <utility>

namespace ravo::desktop {

namespace {
constexpr int kIndent = 2;
constexpr const char* kStatusKey = "status";
constexpr const char* kErrorKey = "error";
constexpr const char* kPassed = "passed";
constexpr const char* kFailed = "failed";
}  // namespace

std::string smokeResultText(const nlohmann::json& result) {
  // nlohmann's object keeps its keys sorted; a stray byte must not cost the run its result file.
  return result.dump(kIndent, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

SmokeRun::SmokeRun(SmokeKind kind, std::filesystem::path resultFile, Ports ports)
    : kind_(kind), resultFile_(std::move(resultFile)), ports_(std::move(ports)) {}

void SmokeRun::scriptThrew(std::string_view description) {
  scriptReturned({{kStatusKey, kFailed}, {kErrorKey, std::string(description)}});
}

void SmokeRun::scriptReturned(nlohmann::json result) {
  // value throws on anything but an object, so the type is tested first. A missing status reads as
  // null, which does not equal "passed".
  const bool passed = result.is_object() && result.value(kStatusKey, nlohmann::json()) == kPassed;
  if (passed && kind_ == SmokeKind::studio) {
    continueWith(std::move(result), kExportSetupScript, kExportLimit, kExportNotCompleted);
  } else if (passed && kind_ == SmokeKind::companionReadOnly) {
    continueWith(std::move(result), kFirstPackageScript, kExtensionDownloadLimit, kExtensionDownloadNotCompleted);
  } else {
    writeAndQuit(result);
  }
}

void SmokeRun::continueWith(nlohmann::json result, const char* script, std::chrono::seconds limit,
                            const char* lateMessage) {
  // Stored before the script runs, so a download that the script triggers finds a result to
  // complete.
  result_ = std::move(result);
  ports_.page.runPageScript(script);
  limit_ = ports_.scheduler.once(limit, [this, lateMessage] {
    if (result_) fail(lateMessage);
  });
}

void SmokeRun::finish() {
  // Makes a second finish, or one that comes after fail, do nothing.
  if (!result_) return;
  const nlohmann::json result = std::move(*result_);
  result_.reset();
  limit_.reset();
  writeAndQuit(result);
}

void SmokeRun::fail(std::string_view message) {
  // Forgotten first: a download that still ends afterwards must not write over the failure.
  result_.reset();
  limit_.reset();
  ports_.failed(message);
}

void SmokeRun::writeAndQuit(const nlohmann::json& result) {
  ports_.results.write(resultFile_, smokeResultText(result));
  ports_.application.requestTermination();
}

}  // namespace ravo::desktop
