#pragma once
// The update controller on the GLib main loop: RavoUpdates (desktop-app/updates) with a
// seconds-granular GLib timer, the desktop's default handler for opening the download address,
// the bundle's identity manifest, and the feed framework whose worker thread hands its outcome
// back through the default main context.
//
// Main thread only; only `postToMainLoop` may be called from any thread.
#include "ravo/desktop/key_value_store.h"
#include "ravo/desktop/update_controller.h"
#include "ravo/updates/ravo_updates.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace ravo::desktop::shell {

// Runs `work` on the main loop (an idle source on the default main context).
void postToMainLoop(std::function<void()> work);

// The application's update controller. `resourcesFolder` is the bundle's resources folder; its
// parent is the bundle whose identity is checked. `defaults` outlives the controller.
std::unique_ptr<UpdateController> makeDesktopUpdates(const std::filesystem::path& resourcesFolder,
                                                     KeyValueStore& defaults, updates::UpdateHost host);

}  // namespace ravo::desktop::shell
