// JackServerWorker: a queue of jobs on one thread, and bounded waits for them.
#include "jack_server_worker.h"

namespace ravo::platform::jack {

// `thread_` is the last member declared, so the mutex, conditions and queue exist before `run`
// touches them.
JackServerWorker::JackServerWorker() : thread_([this] { run(); }) {}

JackServerWorker::~JackServerWorker() { halt(); }

uint64_t JackServerWorker::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (halting_) return 0;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return ++queued_;
}

void JackServerWorker::post(std::function<void()> job) { (void)enqueue(std::move(job)); }

// Jobs finish in ticket order, so ticket 3 is done once `finished_` reaches 3. After a timeout the
// job stays queued or running, so whatever it captures must outlive this call.
bool JackServerWorker::runWithin(std::function<void()> job, std::chrono::milliseconds limit) {
  const uint64_t ticket = enqueue(std::move(job));
  if (ticket == 0) return false;
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, limit, [this, ticket] { return finished_ >= ticket; });
}

void JackServerWorker::halt() {
  {
    std::lock_guard lock(mutex_);
    halting_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void JackServerWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return halting_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // halting, with nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked, so that new jobs can be queued and `runWithin` can time out while it
    // hangs.
    lock.unlock();
    job();
    lock.lock();
    ++finished_;
    done_.notify_all();
  }
}

}  // namespace ravo::platform::jack
