/*
 * Builds the update controller from a wall clock, a repeating timer, an address opener and an
 * identity verifier, all owned by one object that forwards its calls to RavoUpdates. Callbacks
 * travel through GLib as heap-allocated functions that belong to their source. The updater is made
 * on demand by a factory, which gives it postToMainLoop as its way back to the main loop.
 */
#include "desktop_updates.h"

#include "bundle_info.h"

#include "ravo/updates/build_identity.h"
#include "ravo/updates/feed_updater.h"

#include <gio/gio.h>
#include <glib.h>

#include <utility>

namespace ravo::desktop::shell {

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

gboolean runTick(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_CONTINUE;
}

// GLib calls this when a source goes, whether it finished or was removed early, so runOnce and
// runTick must not delete the work themselves.
void freeWork(gpointer data) { delete static_cast<Work*>(data); }

class SystemWallClock final : public updates::WallClock {
public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// A seconds timer lets GLib group its wake-up with others; hours between checks need no more.
class SecondsTimer final : public TimerHandle {
public:
  explicit SecondsTimer(guint id) : id_(id) {}
  ~SecondsTimer() override { cancel(); }
  // GLib's source ids are above zero, so zero marks a cancelled timer. Cancelling and then
  // destroying the handle removes the source once, not a second time under a stale id.
  void cancel() override {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }

private:
  guint id_;
};

class SecondsTimers final : public updates::RepeatingTimers {
public:
  std::unique_ptr<TimerHandle> every(std::chrono::seconds interval, Work tick) override {
    // One hour gives 3600. A negative interval would wrap to a huge unsigned wait, so callers must
    // not pass one.
    const auto seconds = static_cast<guint>(interval.count());
    return std::make_unique<SecondsTimer>(
        g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, runTick, new Work(std::move(tick)), freeWork));
  }
};

class DefaultHandlerOpener final : public updates::UrlOpener {
public:
  void open(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      // Nothing the page can show; a developer finds it in the log.
      g_printerr("desktop-app: the download address could not be opened: %s\n", error->message);
      g_error_free(error);
    }
  }
};

// Owns the ports RavoUpdates is built on, so they live exactly as long as it does.
class DesktopUpdates final : public UpdateController {
public:
  DesktopUpdates(const std::filesystem::path& resourcesFolder, KeyValueStore& defaults, updates::UpdateHost host) {
    BundleInfo info = readBundleInfo(resourcesFolder);
    // The factory below captures this text by value, because it can be called after the
    // constructor has returned and `info` is gone.
    const std::string version = info.shortVersion;
    updates_ = std::make_unique<updates::RavoUpdates>(updates::RavoUpdatesSetup{
        std::move(host), std::move(info.settings), version, resourcesFolder.parent_path(), defaults, clock_, timers_,
        identity_, opener_,
        [version](const updates::RavoUpdateConfiguration& configuration, updates::UpdaterDelegate& delegate) {
          return updates::makeFeedUpdater(configuration, delegate, version, postToMainLoop);
        }});
  }

  void start() override { updates_->start(); }
  void publish() override { updates_->publish(); }
  void check() override { updates_->check(); }
  void pageRequest(const UpdateRequest& request) override { updates_->pageRequest(request); }

private:
  SystemWallClock clock_;
  SecondsTimers timers_;
  updates::ManifestIdentityVerifier identity_;
  DefaultHandlerOpener opener_;
  std::unique_ptr<updates::RavoUpdates> updates_;  // last: goes before the ports it uses
};

}  // namespace

void postToMainLoop(Work work) {
  // At idle priority the work waits until sources of higher priority have been served.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runOnce, new Work(std::move(work)), freeWork);
}

std::unique_ptr<UpdateController> makeDesktopUpdates(const std::filesystem::path& resourcesFolder,
                                                     KeyValueStore& defaults, updates::UpdateHost host) {
  return std::make_unique<DesktopUpdates>(resourcesFolder, defaults, std::move(host));
}

}  // namespace ravo::desktop::shell
