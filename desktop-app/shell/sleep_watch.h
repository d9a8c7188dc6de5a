#pragma once
// Sleep and wake from logind: its PrepareForSleep(true) before the system sleeps and
// PrepareForSleep(false) after it wakes, on the system bus. A machine without a system bus (a
// container, a test run) simply never reports either.
//
// Main thread only; the signal is delivered on the main context.
#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace ravo::desktop::shell {

class SleepWatch {
public:
  SleepWatch() = default;
  ~SleepWatch() { stop(); }
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // Subscribes once the system bus answers; a second call changes nothing.
  void start(std::function<void()> willSleep, std::function<void()> didWake);
  // Unsubscribes (wake, then sleep: both are the one subscription here) and forgets the bus.
  void stop();
  bool started() const { return started_; }

  // Called from the C callbacks.
  void connected(GDBusConnection* bus);
  void prepareForSleep(bool sleeping);

private:
  bool started_ = false;
  std::function<void()> willSleep_;
  std::function<void()> didWake_;
  GCancellable* connecting_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  unsigned subscription_ = 0;
};

}  // namespace ravo::desktop::shell
