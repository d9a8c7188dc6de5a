#pragma once
// RavoUpdates: the application's update controller. It decides whether the update framework may
// run in this build at all (a configuration in the bundle's settings and a verified build
// identity), drives it in an information-only way, and keeps the small state object the
// workspace page shows. When a newer version is offered, the page's "review" opens its download
// address in the guitarist's browser; the controller itself never downloads or installs.
//
// Main thread only: page messages, the menu action, the framework's delegate calls and the
// six-hourly timer's work all arrive there. The application owns the controller and outlives it;
// the timer and the framework are owned by the controller and go with it, so neither can call
// into a controller that is gone. Nothing here throws; publishing failures are silent, and the
// next publish sends the whole state again.
#include "ravo/desktop/key_value_store.h"
#include "ravo/desktop/platform_ports.h"
#include "ravo/desktop/update_controller.h"
#include "ravo/desktop/update_state.h"
#include "ravo/desktop/url.h"
#include "ravo/updates/build_identity.h"
#include "ravo/updates/update_configuration.h"
#include "ravo/updates/updater.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ravo::updates {

inline constexpr const char* kUpdateStateBlocked = "blocked";
inline constexpr const char* kUpdateStateReady = "ready";
inline constexpr const char* kUpdateStateError = "error";
inline constexpr const char* kUpdateStateChecking = "checking";
inline constexpr const char* kUpdateStateAvailable = "available";
inline constexpr const char* kUpdateStateCurrent = "current";

inline constexpr const char* kUpdateMessageBlocked = "Updates require a verified Developer ID build.";
inline constexpr const char* kUpdateMessageReady = "Check for a newer version when you are ready.";
inline constexpr const char* kUpdateMessageStartFailed = "Update service could not start. Your current app is unchanged.";
inline constexpr const char* kUpdateMessageChecking = "Checking for a newer version…";
inline constexpr const char* kUpdateMessageAvailablePrefix = "Ravo Tone ";
inline constexpr const char* kUpdateMessageAvailableSuffix = " is available. Update when your session is finished.";
inline constexpr const char* kUpdateMessageCurrent = "You have the newest version offered for this Mac.";
inline constexpr const char* kUpdateMessageCycleFailed =
    "Could not finish the update check. Your current app is unchanged.";

// Refusals the controller hands to the framework.
inline constexpr const char* kUpdateRefusalDomain = "RavoUpdates";
inline constexpr int kUpdateRefusalCode = 1;
inline constexpr const char* kInformationOnly =
    "This build supports update information only. Installation uses the reviewed download.";
inline constexpr const char* kInvalidUpdateDownload = "Invalid update download.";

// Automatic information checks, when the guitarist has turned them on: every six hours.
inline constexpr std::chrono::seconds kAutomaticCheckInterval{21600};

// The wall clock, for the time of the last completed check.
class WallClock {
public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// A repeating main-loop timer: first tick one interval from now. Destroying the handle stops it.
class RepeatingTimers {
public:
  virtual ~RepeatingTimers() = default;
  virtual std::unique_ptr<desktop::TimerHandle> every(std::chrono::seconds interval, std::function<void()> tick) = 0;
};

// Opens an address with the guitarist's default handler (the browser).
class UrlOpener {
public:
  virtual ~UrlOpener() = default;
  virtual void open(const std::string& url) = 0;
};

// What the controller reads of the application.
struct UpdateHost {
  std::function<bool()> serviceOriginKnown;  // the page can only be there once the service is
  std::function<bool()> quitting;
  bool smokeTest = false;                     // test runs never start the framework
  desktop::PageScriptRunner* page = nullptr;  // the workspace web view; none: nothing is published
};

struct RavoUpdatesSetup {
  UpdateHost host;
  nlohmann::json bundleSettings;     // resources/info.json; null when absent
  std::string version;               // the bundle's short version; empty when it has none
  std::filesystem::path bundleFolder;
  desktop::KeyValueStore& defaults;  // the standard domain
  WallClock& clock;
  RepeatingTimers& timers;
  IdentityVerifier& identity;
  UrlOpener& opener;
  UpdaterFactory makeUpdater;
};

// "2026-01-31T14:05:09Z".
std::string iso8601(std::chrono::system_clock::time_point time);

class RavoUpdates final : public desktop::UpdateController, private UpdaterDelegate {
public:
  explicit RavoUpdates(RavoUpdatesSetup setup);
  ~RavoUpdates() override;
  RavoUpdates(const RavoUpdates&) = delete;
  RavoUpdates& operator=(const RavoUpdates&) = delete;

  void start() override;
  void publish() override;
  void check() override;
  void pageRequest(const desktop::UpdateRequest& request) override;

  desktop::UpdateState snapshot() const;
  void openDownload();
  bool automatic() const;

  // The error handed to the framework when the controller refuses something.
  static UpdateError failure(const std::string& message);

private:
  // UpdaterDelegate.
  std::optional<UpdateError> mayStartCheck(CheckKind kind) override;
  std::optional<UpdateError> shouldProceed(CheckKind kind, const OfferedVersion& offered) override;
  void foundValidUpdate(const OfferedVersion& offered) override;
  void foundNoUpdate() override;
  void cycleFinished(const std::optional<UpdateError>& error) override;

  void setState(const char* state, std::string message);
  bool quitting() const;

  RavoUpdatesSetup setup_;
  bool started_ = false;  // start() sets up once; "unconfigured", "blocked" and a failed start are final
  std::unique_ptr<Updater> controller_;
  std::optional<RavoUpdateConfiguration> configuration_;
  std::optional<desktop::Url> downloadUrl_;
  std::string state_ = desktop::kUpdateStateUnconfigured;
  std::string message_ = desktop::kUpdateMessageUnconfigured;
  std::string available_;
  std::string lastChecked_;
  std::string lastError_;
  std::string rollback_;  // reported as "rollback_ready"; never filled
  bool checking_ = false;
  std::unique_ptr<desktop::TimerHandle> probeTimer_;
};

}  // namespace ravo::updates
