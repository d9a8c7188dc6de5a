#pragma once
// The engines' main-thread run loop: work posted from any thread, repeating timers, and
// suspension points for request handlers written as coroutines (see task.h).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace ravo {

class RunLoop {
public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  // Any thread. The work runs on the main thread, in the order posted.
  void post(std::function<void()> work);

  // Main thread: services posted work and timers until `slice` has passed.
  void runFor(Clock::duration slice);

  // Main thread. The first tick comes one interval from now.
  TimerId addTimer(Clock::duration interval, std::function<void()> tick, bool repeats = true);
  void invalidateTimer(TimerId id);

  // Suspension points register here while a coroutine waits in them, so that shutdown can
  // wake every waiter and make it unwind (see `abandonSuspended`). Main thread only.
  uint64_t epoch() const { return epoch_; }
  uint64_t addWaiter(std::function<void()> wake);
  void removeWaiter(uint64_t id);
  // Abandons every suspended handler: each one is woken and unwinds by throwing `Abandoned`
  // from its suspension point, touching nothing more and writing no reply.
  void abandonSuspended();

private:
  struct Timer {
    Clock::time_point due;
    Clock::duration interval;
    std::function<void()> tick;
    bool repeats;
  };
  bool runDueTimers();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;

  // Main-thread state.
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  std::map<uint64_t, std::function<void()>> waiters_;
  uint64_t nextWaiter_ = 1;
  uint64_t epoch_ = 0;
};

}  // namespace ravo
