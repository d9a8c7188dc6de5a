/*
 * Drives update checks and reports their state to the page. start() reads the bundle settings,
 * verifies the bundle's identity and creates the updater; check() asks that updater for
 * information, and its callbacks record the outcome here. State changes reach the page through
 * publish(), which sends a fresh snapshot(). checking_ is held from check() until cycleFinished(),
 * and meanwhile blocks a second check and the opening of a download.
 */
#include "ravo/updates/ravo_updates.h"

#include <ctime>
#include <utility>

namespace ravo::updates {

using desktop::UpdateAction;

namespace {
// The stored form of the automatic-check preference, as the key-file store keeps strings.
constexpr const char* kStoredTrue = "true";
constexpr const char* kStoredFalse = "false";
}  // namespace

std::string iso8601(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The sample text sizes the buffer: 20 characters plus the terminating zero, just what the
  // format below writes for a four-digit year.
  char text[sizeof "2026-01-31T14:05:09Z"] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

RavoUpdates::RavoUpdates(RavoUpdatesSetup setup) : setup_(std::move(setup)) {}

RavoUpdates::~RavoUpdates() {
  // The timer first, then the framework, whose worker is stopped and joined.
  probeTimer_.reset();
  controller_.reset();
}

UpdateError RavoUpdates::failure(const std::string& message) {
  return {kUpdateRefusalDomain, kUpdateRefusalCode, message};
}

// Read from the store at each call, so a changed preference counts at once; stored text other than
// exactly "true" means off.
bool RavoUpdates::automatic() const { return setup_.defaults.getString(desktop::kAutomaticChecksKey) == kStoredTrue; }

bool RavoUpdates::quitting() const { return setup_.host.quitting && setup_.host.quitting(); }

void RavoUpdates::setState(const char* state, std::string message) {
  state_ = state;
  message_ = std::move(message);
}

desktop::UpdateState RavoUpdates::snapshot() const {
  desktop::UpdateState state;
  state.state = state_;
  state.message = message_;
  state.version = setup_.version.empty() ? desktop::kUnknownVersion : setup_.version;
  state.available = available_;
  state.lastChecked = lastChecked_;
  state.lastError = lastError_;
  state.rollback = rollback_;
  state.automatic = automatic();
  state.configured = controller_ != nullptr;
  state.checking = checking_;
  return state;
}

// Before the service origin is known the state is dropped, not queued; a page that missed it can
// send the state action.
void RavoUpdates::publish() {
  if (!setup_.host.serviceOriginKnown || !setup_.host.serviceOriginKnown()) return;
  if (setup_.host.page == nullptr) return;
  setup_.host.page->runPageScript(desktop::updateStateEventScript(snapshot()));
}

void RavoUpdates::start() {
  if (controller_ || started_ || setup_.host.smokeTest) {
    publish();
    return;
  }
  // Set before the refusals below, so a later start() after one of them only publishes.
  started_ = true;
  auto configuration = ravoUpdateConfiguration(setup_.bundleSettings);
  if (!configuration) {
    publish();
    return;
  }
  if (!setup_.identity.verifyIdentity(setup_.bundleFolder, configuration->team, configuration->key)) {
    setState(kUpdateStateBlocked, kUpdateMessageBlocked);
    publish();
    return;
  }
  // Kept as a member first, so the reference given to makeUpdater stays valid after start()
  // returns.
  configuration_ = std::move(configuration);
  // Our framework has no automatic checks, downloads or system profile to switch off: it only
  // ever checks when asked.
  controller_ = setup_.makeUpdater(*configuration_, *this);
  // An empty result from start() means success; a null updater and a reported error both take the
  // other branch.
  if (controller_ && !controller_->start()) {
    setState(kUpdateStateReady, kUpdateMessageReady);
  } else {
    // The framework's own error says nothing the guitarist can act on.
    controller_.reset();
    setState(kUpdateStateError, kUpdateMessageStartFailed);
  }
  publish();
  // The timer belongs to this object and goes with it, so its tick never outlives the controller.
  probeTimer_ = setup_.timers.every(kAutomaticCheckInterval, [this] {
    // The timer ticks whatever the preference says; after a failed start, check() merely
    // publishes.
    if (automatic()) check();
  });
  if (automatic()) check();
}

void RavoUpdates::check() {
  if (!controller_) {
    publish();
    return;
  }
  if (quitting() || checking_ || !controller_->canCheckForUpdates()) return;
  // Set before the updater is called, so a cycle that ended within that call would not leave
  // checking_ stuck at true.
  checking_ = true;
  // available_ and downloadUrl_ stay until the outcome, so the page still sees the earlier offer
  // while checking.
  lastError_.clear();
  setState(kUpdateStateChecking, kUpdateMessageChecking);
  publish();
  controller_->checkForUpdateInformation();
}

void RavoUpdates::openDownload() {
  if (quitting() || checking_ || !downloadUrl_) return;
  setup_.opener.open(downloadUrl_->text);
}

void RavoUpdates::pageRequest(const desktop::UpdateRequest& request) {
  switch (request.action) {
    case UpdateAction::state: publish(); break;
    case UpdateAction::check: check(); break;
    case UpdateAction::review: openDownload(); break;
    case UpdateAction::automatic:
      if (!request.enabled || !controller_) break;
      setup_.defaults.setString(desktop::kAutomaticChecksKey, *request.enabled ? kStoredTrue : kStoredFalse);
      publish();
      break;
  }
}

std::optional<UpdateError> RavoUpdates::mayStartCheck(CheckKind kind) {
  if (quitting() || kind != CheckKind::information) return failure(kInformationOnly);
  return std::nullopt;
}

std::optional<UpdateError> RavoUpdates::shouldProceed(CheckKind kind, const OfferedVersion& offered) {
  const auto& url = offered.downloadUrl;
  // An http URL or one with a user name is refused, and so is a password that is present but
  // empty.
  const bool safeDownload = url && url->scheme == "https" && url->user.empty() && !url->password;
  if (kind != CheckKind::information || !safeDownload) return failure(kInvalidUpdateDownload);
  return std::nullopt;
}

// checking_ is still true here, so this publication shows the new version with the check running;
// cycleFinished() publishes the end.
void RavoUpdates::foundValidUpdate(const OfferedVersion& offered) {
  downloadUrl_ = offered.downloadUrl;
  available_ = offered.displayVersion;
  setState(kUpdateStateAvailable, kUpdateMessageAvailablePrefix + available_ + kUpdateMessageAvailableSuffix);
  lastChecked_ = iso8601(setup_.clock.now());
  publish();
}

void RavoUpdates::foundNoUpdate() {
  downloadUrl_.reset();
  available_.clear();
  setState(kUpdateStateCurrent, kUpdateMessageCurrent);
  lastChecked_ = iso8601(setup_.clock.now());
  publish();
}

void RavoUpdates::cycleFinished(const std::optional<UpdateError>& error) {
  checking_ = false;
  // An error overrides an offer found earlier in the same cycle, while lastChecked_ keeps its
  // value.
  if (error) {
    lastError_ = error->description;
    downloadUrl_.reset();
    available_.clear();
    setState(kUpdateStateError, kUpdateMessageCycleFailed);
  }
  publish();
}

}  // namespace ravo::updates
