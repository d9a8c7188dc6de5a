#include "ravo/desktop/page_events.h"
#include "ravo/desktop/power_events.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

TEST(PageLoad, StartsTheOnceOnlyStepsOnlyOnce) {
  struct Case {
    const char* name;
    PageLoadState state;
    bool startHeartbeat;
    bool registerObservers;
    SmokeScript script;
  };
  const Case cases[] = {
      {"first load, normal", {false, false, false, false, false}, true, true, SmokeScript::none},
      {"reload, normal", {true, true, false, false, false}, false, false, SmokeScript::none},
      {"first load, studio smoke", {false, false, true, false, false}, true, true, SmokeScript::studio},
      {"first load, companion smoke", {false, false, true, false, true}, true, true, SmokeScript::companion},
      {"reload, smoke started", {true, true, true, true, true}, false, false, SmokeScript::none},
      // After a sleep the heartbeat is gone but the observers stay; a load restarts only the first.
      {"load after sleep", {false, true, false, false, false}, true, false, SmokeScript::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageLoadSteps steps = pageLoadSteps(c.state);
    EXPECT_EQ(steps.startHeartbeat, c.startHeartbeat);
    EXPECT_EQ(steps.registerPowerObservers, c.registerObservers);
    EXPECT_EQ(steps.smokeScript, c.script);
  }
}

TEST(PageFailure, ShowsItsMessageUnlessQuitting) {
  EXPECT_EQ(pageFailureMessage(PageFailure::provisionalNavigationFailed, false),
            "The studio page could not load. Quit and reopen Ravo Tone.");
  EXPECT_EQ(pageFailureMessage(PageFailure::contentProcessEnded, false),
            "The studio window stopped. Quit and reopen to reconnect safely.");
  EXPECT_FALSE(pageFailureMessage(PageFailure::provisionalNavigationFailed, true).has_value());
  EXPECT_FALSE(pageFailureMessage(PageFailure::contentProcessEnded, true).has_value());
}

TEST(PowerEvents, WakeRestartsAMissingHeartbeatUnlessQuitting) {
  EXPECT_TRUE(restartsHeartbeatOnWake(false, false));
  EXPECT_FALSE(restartsHeartbeatOnWake(false, true));
  EXPECT_FALSE(restartsHeartbeatOnWake(true, false));
  EXPECT_FALSE(restartsHeartbeatOnWake(true, true));
}

}  // namespace
}  // namespace ravo::desktop
