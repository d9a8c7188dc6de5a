/*
 * Checks the main-thread loop and the coroutines that run on it. Other threads post work or
 * resolve completions, and the loop runs the posted work and resumes waiting handlers on the
 * thread that drives it. Nothing advances unless the test runs the loop, so each test starts its
 * work, runs slices until a condition holds, and then checks the outcome. The last tests cover
 * handlers that are abandoned while suspended.
 */
#include "ravo/run_loop.h"
#include "ravo/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ravo {
namespace {

using namespace std::chrono_literals;

// Runs slices until `done` or a generous limit, so slow sanitizer builds do not fail.
template <typename Predicate>
void runUntil(RunLoop& loop, Predicate done) {
  // At most 200 slices of 20 ms, about 4 seconds. Reaching the limit is not reported here, so
  // callers must check their condition afterwards.
  for (int i = 0; i < 200 && !done(); ++i) loop.runFor(20ms);
}

TEST(RunLoop, RunsWorkFromManyThreadsOnTheMainThreadInOrder) {
  RunLoop loop;
  const auto mainThread = std::this_thread::get_id();
  constexpr int kThreads = 4, kPerThread = 2000;
  // One list per posting thread, because order is promised within a thread and not between
  // threads. The posted work fills the lists on the loop's thread, so they need no lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offMain{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // t and i are captured by value, since the posting loop has moved on or ended by the time
        // the work runs.
        loop.post([&, t, i] {
          if (std::this_thread::get_id() != mainThread) ++offMain;
          seen[t].push_back(i);
        });
      }
    });
  }
  auto total = [&] {
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n;
  };
  runUntil(loop, [&] { return total() == kThreads * kPerThread; });
  for (auto& p : posters) p.join();
  EXPECT_EQ(offMain.load(), 0);
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(s[i], i);
  }
}

TEST(RunLoop, TimersRepeatUntilInvalidatedAndOneShotsFireOnce) {
  RunLoop loop;
  int repeating = 0, oneShot = 0;
  // Declared before the timer is added so that the callback can refer to it. The callback first
  // runs inside runUntil, when the id has already been assigned.
  RunLoop::TimerId id = 0;
  id = loop.addTimer(5ms, [&] {
    if (++repeating == 3) loop.invalidateTimer(id);  // a tick may end its own timer
  });
  loop.addTimer(5ms, [&] { ++oneShot; }, false);
  runUntil(loop, [&] { return repeating >= 3 && oneShot >= 1; });
  // Leaves room for about ten more 5 ms ticks, so a timer that survived its invalidation or a
  // one-shot that repeats would raise the counts.
  loop.runFor(50ms);
  EXPECT_EQ(repeating, 3);
  EXPECT_EQ(oneShot, 1);
}

TEST(RunLoop, SliceEndsWhenNothingHappens) {
  RunLoop loop;
  auto before = RunLoop::Clock::now();
  loop.runFor(30ms);
  EXPECT_GE(RunLoop::Clock::now() - before, 30ms);
}

// A handler that waits for a value from another thread while the loop keeps serving work.
Task<int> waitForWorker(RunLoop& loop, std::thread& worker, std::thread::id& resumedOn) {
  // Lives in the coroutine frame, so it remains valid while the handler is suspended and the
  // worker holds a resolver for it.
  Completion<int> answer(loop);
  worker = std::thread([resolve = answer.resolver()] {
    std::this_thread::sleep_for(20ms);
    resolve(42);
  });
  int value = co_await answer;
  resumedOn = std::this_thread::get_id();
  co_return value + 1;
}

// Coroutine lambdas must not capture: the lambda object dies before the coroutine resumes, so
// every root below is a plain function whose parameters live in the coroutine frame.
Task<void> storeResult(Task<int> work, std::optional<int>& result) { result = co_await std::move(work); }

TEST(Completion, ResumesOnTheMainThreadWithTheValue) {
  RunLoop loop;
  std::thread worker;
  std::thread::id resumedOn;
  std::optional<int> result;
  int otherWork = 0;
  // The handler runs at once up to its first wait and then control returns here, before the worker
  // has delivered its value.
  spawn(storeResult(waitForWorker(loop, worker, resumedOn), result));
  EXPECT_FALSE(result.has_value());  // suspended, not blocked
  loop.post([&] { ++otherWork; });
  runUntil(loop, [&] { return result.has_value(); });
  worker.join();
  EXPECT_EQ(otherWork, 1);
  EXPECT_EQ(result, 43);
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

Task<int> awaitValue(Completion<int>& completion) { co_return co_await completion; }

TEST(Completion, AlreadyResolvedValueDoesNotSuspend) {
  RunLoop loop;
  std::optional<int> result;
  Completion<int> early(loop);
  early.resolver()(7);
  loop.runFor(1ms);  // delivers the value before anyone awaits it
  // The loop is not run after this, so a result of 7 shows that the handler finished inside spawn
  // without suspending.
  spawn(storeResult(awaitValue(early), result));
  EXPECT_EQ(result, 7);
}

Task<void> sleepThenMark(RunLoop& loop, RunLoop::Clock::duration delay, RunLoop::Clock::time_point started,
                         RunLoop::Clock::duration& waited, bool& woke) {
  co_await sleep(loop, delay);
  waited = RunLoop::Clock::now() - started;
  woke = true;
}

TEST(Sleep, WaitsWithoutBlockingTheLoop) {
  RunLoop loop;
  bool woke = false;
  int ticks = 0;
  auto started = RunLoop::Clock::now();
  RunLoop::Clock::duration waited{};
  spawn(sleepThenMark(loop, 30ms, started, waited, woke));
  // Ticks during the 30 ms sleep show that the loop keeps serving timers while the handler waits.
  auto id = loop.addTimer(2ms, [&] { ++ticks; });
  runUntil(loop, [&] { return woke; });
  loop.invalidateTimer(id);
  EXPECT_TRUE(woke);
  EXPECT_GE(waited, 30ms);
  EXPECT_GT(ticks, 1);
}

// Records that a coroutine frame was unwound: the destructor runs when the local object is
// destroyed, even if the code after the wait never does.
struct Flag {
  bool& set;
  ~Flag() { set = true; }
};

Task<void> waitForever(Completion<int>& never, bool& unwound, bool& continued) {
  Flag cleanup{unwound};
  co_await never;
  continued = true;  // must not happen once abandoned
}

Task<void> awaitInner(Task<void> inner, bool& finished) {
  co_await std::move(inner);
  finished = true;  // the abandonment passes through every level
}

TEST(Abandon, SuspendedHandlerUnwindsAndNeverContinues) {
  RunLoop loop;
  bool continued = false, unwound = false, rootFinished = false;
  Completion<int> never(loop);
  // Taken before the abandonment so that it can be called after the waiting handler is gone.
  auto resolve = never.resolver();
  // Two levels deep, so that abandoning has to end the outer handler as well as the one that waits
  // on the completion.
  spawn(awaitInner(waitForever(never, unwound, continued), rootFinished));
  loop.runFor(5ms);
  EXPECT_FALSE(unwound);
  loop.abandonSuspended();
  runUntil(loop, [&] { return unwound; });
  resolve(1);  // a late completion finds nobody waiting
  loop.runFor(5ms);
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(continued);
  EXPECT_FALSE(rootFinished);
}

TEST(Abandon, HandlersStartedLaterAreUnaffected) {
  RunLoop loop;
  // Nothing is suspended yet. The call must not leave a lasting state behind that would end the
  // handler spawned below.
  loop.abandonSuspended();
  bool finished = false;
  RunLoop::Clock::duration waited{};
  spawn(sleepThenMark(loop, 1ms, RunLoop::Clock::now(), waited, finished));
  runUntil(loop, [&] { return finished; });
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace ravo
