#include "ravo/run_loop.h"

#include <vector>

namespace ravo {

void RunLoop::post(std::function<void()> work) {
  // Notified under the lock: once the main thread has taken the work (under the same lock), the
  // poster no longer touches the loop, so a loop that goes away right after its last piece of
  // work never has a poster still inside it.
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
  wake_.notify_one();
}

RunLoop::TimerId RunLoop::addTimer(Clock::duration interval, std::function<void()> tick, bool repeats) {
  TimerId id = nextTimer_++;
  timers_.emplace(id, Timer{Clock::now() + interval, interval, std::move(tick), repeats});
  return id;
}

void RunLoop::invalidateTimer(TimerId id) { timers_.erase(id); }

uint64_t RunLoop::addWaiter(std::function<void()> wake) {
  uint64_t id = nextWaiter_++;
  waiters_.emplace(id, std::move(wake));
  return id;
}

void RunLoop::removeWaiter(uint64_t id) { waiters_.erase(id); }

void RunLoop::abandonSuspended() {
  ++epoch_;
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& [id, wake] : waiters) post(std::move(wake));
}

bool RunLoop::runDueTimers() {
  auto now = Clock::now();
  std::vector<TimerId> due;
  for (auto& [id, timer] : timers_) {
    if (timer.due <= now) due.push_back(id);
  }
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // an earlier tick invalidated it
    auto tick = it->second.tick;        // the tick may invalidate its own timer
    if (it->second.repeats) {
      // Keep the cadence, but never try to catch up on ticks missed while busy.
      it->second.due += it->second.interval;
      if (it->second.due <= now) it->second.due = now + it->second.interval;
    } else {
      timers_.erase(it);
    }
    tick();
  }
  return !due.empty();
}

void RunLoop::runFor(Clock::duration slice) {
  const auto deadline = Clock::now() + slice;
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex_);
      auto wakeAt = deadline;
      for (auto& [id, timer] : timers_) wakeAt = std::min(wakeAt, timer.due);
      wake_.wait_until(lock, wakeAt, [&] { return !posted_.empty(); });
      batch.swap(posted_);
    }
    for (auto& work : batch) work();
    runDueTimers();
    if (Clock::now() >= deadline) return;
  }
}

}  // namespace ravo
