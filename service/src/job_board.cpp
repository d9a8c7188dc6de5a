/*
 * Carries long work from the request that starts it to the reply that reports it. JobBoard::create
 * records a pending Job, JobQueue::run queues it with its work, and the queue's single thread runs
 * the work and stores the outcome in the Job, which the board's lookups describe. Board, queue and
 * Job each have their own mutex; the board takes a Job's while holding its own, never the reverse.
 */
#include "job_board.h"

#include "service_failure.h"

#include <iostream>

namespace ravo::service {

namespace {
constexpr size_t kJobsKept = 200;
}  // namespace

Json Job::describe() const {
  std::lock_guard lock(mutex_);
  Json job{{"id", id_}, {"kind", kind_}, {"state", state_}};
  if (!song_.empty()) job["song"] = song_;
  if (state_ == "failed") job["error"] = error_;
  if (state_ == "completed") job["result"] = result_;
  return job;
}

bool Job::pending() const {
  std::lock_guard lock(mutex_);
  return state_ == "pending";
}

void Job::complete(Json result) {
  std::lock_guard lock(mutex_);
  state_ = "completed";
  result_ = std::move(result);
}

void Job::fail(std::string message) {
  std::lock_guard lock(mutex_);
  state_ = "failed";
  error_ = std::move(message);
}

// The thread starts working at once, so thread_ must stay the last member: the mutex, condition
// and queue it uses are then already built.
JobQueue::JobQueue() : thread_([this] { work(); }) {}

JobQueue::~JobQueue() { stop(); }

void JobQueue::run(std::shared_ptr<Job> job, std::function<Json()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.emplace_back(std::move(job), std::move(work));
      wake_.notify_one();
      return;
    }
  }
  job->fail(kServiceStoppingMessage);
}

void JobQueue::stop() {
  std::deque<std::pair<std::shared_ptr<Job>, std::function<Json()>>> abandoned;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    abandoned.swap(queue_);
    wake_.notify_one();
  }
  for (auto& entry : abandoned) entry.first->fail(kServiceStoppingMessage);
  // A thread cannot join itself, hence the id check. A later stop, such as the destructor's, finds
  // nothing left to join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void JobQueue::work() {
  for (;;) {
    std::pair<std::shared_ptr<Job>, std::function<Json()>> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stopping, so this is the thread's way out.
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // The queue's lock is released by now, so run and stop can take it during long work.
    try {
      next.first->complete(next.second());
    } catch (const ServiceFailure& failure) {
      next.first->fail(failure.what());
    } catch (const std::exception& failure) {
      // A library's exception (JSON, file system, allocation) speaks to programmers: its text
      // goes to the log, the page gets a sentence.
      std::cerr << "RavoToneService: job " << next.first->id() << " failed: " << failure.what() << std::endl;
      next.first->fail(kUnexpectedFailureMessage);
    } catch (...) {
      next.first->fail(kUnexpectedFailureMessage);
    }
  }
}

std::shared_ptr<Job> JobBoard::create(const std::string& area, const std::string& kind, const std::string& song) {
  std::lock_guard lock(mutex_);
  if (!song.empty()) {
    for (const auto& [id, job] : byId_) {
      if (job->song() == song && job->pending()) throw ServiceFailure(kSongBusyMessage, 409);
    }
  }
  auto job = std::make_shared<Job>("j" + std::to_string(next_++), kind, song);
  latest_[area] = job;
  byId_[job->id()] = job;
  order_.push_back(job->id());
  // When job 201 is added, the oldest leaves the lookup. The Job itself lives on while latest_ or
  // a queue still points to it.
  while (order_.size() > kJobsKept) {
    byId_.erase(order_.front());
    order_.pop_front();
  }
  return job;
}

Json JobBoard::latest(const std::string& area) const {
  std::lock_guard lock(mutex_);
  auto found = latest_.find(area);
  return found == latest_.end() ? Json(nullptr) : found->second->describe();
}

Json JobBoard::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = byId_.find(id);
  return found == byId_.end() ? Json(nullptr) : found->second->describe();
}

}  // namespace ravo::service
