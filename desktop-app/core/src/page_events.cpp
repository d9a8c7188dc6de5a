/*
 * Decides, without acting, what is due after a page load and which text a page failure shows.
 */
#include "ravo/desktop/page_events.h"

namespace ravo::desktop {

PageLoadSteps pageLoadSteps(const PageLoadState& state) {
  PageLoadSteps steps;
  // The caller must keep these flags current, or a repeated load would start the same things
  // twice.
  steps.startHeartbeat = !state.heartbeatRunning;
  steps.registerPowerObservers = !state.powerObserversRegistered;
  if (state.smoke && !state.smokeStarted) {
    steps.smokeScript = state.companionSmoke ? SmokeScript::companion : SmokeScript::studio;
  }
  return steps;
}

std::optional<std::string> pageFailureMessage(PageFailure failure, bool quitting) {
  if (quitting) return std::nullopt;
  switch (failure) {
    case PageFailure::provisionalNavigationFailed: return kPageLoadFailed;
    case PageFailure::contentProcessEnded: return kPageProcessEnded;
  }
  // Reached only by a value outside the cases above.
  return std::nullopt;
}

}  // namespace ravo::desktop
