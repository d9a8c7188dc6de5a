#pragma once
// A thread of our own for requests to the JACK server that the caller must not be held up by: a
// server that hangs (stopped, or busy past any period) never answers, and the caller (the
// engine's main thread, its watchdog) must go on. Jobs run one after another in the order given.
//
// Threads: `post`, `runWithin` and `halt` on the owner's thread; jobs on the worker's own.
// Failure: a job still running when `runWithin`'s limit passes goes on running; nothing shows
// but the false it returns. Destruction waits for the job in progress.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ravo::platform::jack {

class JackServerWorker {
public:
  JackServerWorker();
  ~JackServerWorker();
  JackServerWorker(const JackServerWorker&) = delete;
  JackServerWorker& operator=(const JackServerWorker&) = delete;

  // Queues `job` and returns at once.
  void post(std::function<void()> job);
  // Queues `job` and waits until it has run or `limit` has passed; true when it has run.
  bool runWithin(std::function<void()> job, std::chrono::milliseconds limit);
  // Runs what is queued, then ends the thread. Posting afterwards is harmless: nothing runs.
  void halt();

private:
  uint64_t enqueue(std::function<void()> job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  uint64_t queued_ = 0;    // jobs ever queued
  uint64_t finished_ = 0;  // jobs ever run
  bool halting_ = false;
  std::thread thread_;
};

}  // namespace ravo::platform::jack
