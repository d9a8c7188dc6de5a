#pragma once
// What the workspace window does when its page finishes loading or fails. A reload finishes
// loading again: the page is shown and the updates published every time, but the heartbeat, the
// sleep and wake observers and a smoke test's script start at most once.
//
// Pure; main thread (the web view's load callbacks).
#include <optional>
#include <string>

namespace ravo::desktop {

inline constexpr const char* kPageLoadFailed = "The studio page could not load. Quit and reopen Ravo Tone.";
inline constexpr const char* kPageProcessEnded = "The studio window stopped. Quit and reopen to reconnect safely.";

enum class SmokeScript { none, studio, companion };

struct PageLoadState {
  bool heartbeatRunning = false;
  bool powerObserversRegistered = false;
  bool smoke = false;  // a smoke-test mode is active
  bool smokeStarted = false;
  bool companionSmoke = false;
};

// Beyond hiding the label, showing the page and starting and publishing the updates, which
// happen on every finished load.
struct PageLoadSteps {
  bool startHeartbeat = false;
  bool registerPowerObservers = false;
  SmokeScript smokeScript = SmokeScript::none;  // when not none, the caller also sets smokeStarted
};

PageLoadSteps pageLoadSteps(const PageLoadState& state);

enum class PageFailure { provisionalNavigationFailed, contentProcessEnded };

// The message `failed` shows; nothing while quitting, since the service is being stopped anyway.
std::optional<std::string> pageFailureMessage(PageFailure failure, bool quitting);

}  // namespace ravo::desktop
