/*
 * Answers the page's update requests when no update framework is present, by sending the current
 * version and stored setting as an event script.
 */
#include "ravo/desktop/update_controller.h"

#include <utility>

namespace ravo::desktop {

UnconfiguredUpdates::UnconfiguredUpdates(std::string version, const KeyValueStore& defaults,
                                         std::function<bool()> pageReachable, PageScriptRunner& page)
    : version_(std::move(version)), defaults_(defaults), pageReachable_(std::move(pageReachable)), page_(page) {}

UpdateState UnconfiguredUpdates::snapshot() const {
  UpdateState state;
  // An empty version leaves the default of UpdateState in place.
  if (!version_.empty()) state.version = version_;
  // Only the exact text "true" turns this on; a missing entry reads as false.
  state.automatic = defaults_.getString(kAutomaticChecksKey) == "true";
  return state;
}

void UnconfiguredUpdates::publish() {
  // An unset pageReachable_ counts as unreachable, so no script is run.
  if (!pageReachable_ || !pageReachable_()) return;
  page_.runPageScript(updateStateEventScript(snapshot()));
}

void UnconfiguredUpdates::pageRequest(const UpdateRequest& request) {
  switch (request.action) {
    case UpdateAction::state: publish(); break;
    case UpdateAction::check: check(); break;
    // Nothing was ever offered, and without an update framework there is no choice to store.
    case UpdateAction::review:
    case UpdateAction::automatic: break;
  }
}

}  // namespace ravo::desktop
