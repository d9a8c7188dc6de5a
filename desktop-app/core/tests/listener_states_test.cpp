/*
 * Checks how the states of several listener paths merge into one title and an optional tooltip.
 * Tests feed path and state pairs to update, which keeps the latest state for each path it knows,
 * and then read the merged result from display. An active state on one path outranks waiting on
 * another, and waiting outranks off.
 */
#include "ravo/desktop/listener_states.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

// U+25CF is a filled circle and U+21BB a clockwise arrow.
constexpr const char* kActiveTitle = "Ravo \u25CF";
constexpr const char* kWaitingTitle = "Ravo \u21BB";
constexpr const char* kActiveTip = "Ravo Tone microphone active";
constexpr const char* kWaitingTip = "Waiting for microphone. Stop listening cancels recovery.";
constexpr const char* kOffTip = "Ravo Tone microphone off";

TEST(ListenerStates, NoTooltipUntilTheFirstState) {
  // Nothing has reported yet, which is not the same as a reported "off": that would show the off
  // tooltip.
  const ListenerStates states;
  const StatusDisplay display = states.display();
  EXPECT_EQ(display.title, "Ravo");
  EXPECT_FALSE(display.tooltip.has_value());
}

TEST(ListenerStates, DisplayFollowsAllPaths) {
  using Updates = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Updates updates;
    const char* title;
    const char* tooltip;
  };
  // Starting, testing and stopping count as active just like listening. Words are matched with
  // their case, so "LISTENING" counts as off. A path that is not stored leaves the tooltip unset,
  // while a single known path at "off" is enough to show the off text.
  const Case cases[] = {
      {"all off", {{"studio/voice", "off"}, {"companion/state", "off"}, {"voice", "off"}}, "Ravo", kOffTip},
      {"starting", {{"voice", "starting"}}, kActiveTitle, kActiveTip},
      {"listening", {{"studio/voice", "listening"}}, kActiveTitle, kActiveTip},
      {"testing", {{"companion/state", "testing"}}, kActiveTitle, kActiveTip},
      {"stopping", {{"voice", "stopping"}}, kActiveTitle, kActiveTip},
      {"reconnecting", {{"companion/state", "reconnecting"}, {"voice", "off"}}, kWaitingTitle, kWaitingTip},
      {"active wins over waiting",
       {{"companion/state", "reconnecting"}, {"studio/voice", "listening"}},
       kActiveTitle,
       kActiveTip},
      {"unknown words count as off", {{"voice", "paused"}, {"studio/voice", "LISTENING"}}, "Ravo", kOffTip},
      {"a path keeps only its latest state", {{"voice", "listening"}, {"voice", "off"}}, "Ravo", kOffTip},
      {"other paths keep theirs", {{"voice", "listening"}, {"studio/voice", "off"}}, kActiveTitle, kActiveTip},
      {"back from waiting", {{"voice", "reconnecting"}, {"voice", "listening"}}, kActiveTitle, kActiveTip},
      {"song state is never stored", {{"song/state", "listening"}}, "Ravo", nullptr},
      {"unknown paths are never stored", {{"voice/stop", "listening"}, {"voice", "off"}}, "Ravo", kOffTip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerStates states;
    for (const auto& [path, state] : c.updates) states.update(path, state);
    const StatusDisplay display = states.display();
    EXPECT_EQ(display.title, c.title);
    // A null tooltip in the table means that none is set, not that its text is empty.
    if (c.tooltip == nullptr) {
      EXPECT_FALSE(display.tooltip.has_value());
    } else {
      EXPECT_EQ(display.tooltip, c.tooltip);
    }
  }
}

TEST(ListenerStates, EntriesAreOnlyAddedOrOverwritten) {
  ListenerStates states;
  EXPECT_TRUE(states.update("voice", "listening"));
  EXPECT_TRUE(states.update("companion/state", "off"));
  // False tells the caller that the path is not one that is stored; the map below has no entry for
  // it.
  EXPECT_FALSE(states.update("song/state", "off"));
  EXPECT_TRUE(states.update("voice", "off"));
  // Going off overwrites the entry instead of erasing it, so the path still counts as having
  // reported.
  const std::map<std::string, std::string> expected{{"companion/state", "off"}, {"voice", "off"}};
  EXPECT_EQ(states.states(), expected);
}

}  // namespace
}  // namespace ravo::desktop
