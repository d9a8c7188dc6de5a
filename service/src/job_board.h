#pragma once
// Long actions run as jobs: the request that starts one is answered at once with the job, and
// the page polls the state until the job is no longer "pending". Each engine has its own queue,
// worked by one thread, so an engine never gets two requests at once.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

namespace ravo::service {

using Json = nlohmann::json;

// The record of one job as the page sees it.
class Job {
public:
  Job(std::string id, std::string kind, std::string song) : id_(std::move(id)), kind_(std::move(kind)), song_(std::move(song)) {}
  const std::string& id() const { return id_; }
  const std::string& song() const { return song_; }
  Json describe() const;
  bool pending() const;
  void complete(Json result);
  void fail(std::string message);

private:
  mutable std::mutex mutex_;
  std::string id_, kind_, song_;
  std::string state_ = "pending";
  std::string error_;
  Json result_;
};

// One worker thread and its queue.
class JobQueue {
public:
  JobQueue();
  ~JobQueue();
  // Queues `work` for the job. A ServiceFailure it throws fails the job with its sentence; any
  // other exception with kUnexpectedFailureMessage.
  void run(std::shared_ptr<Job> job, std::function<Json()> work);
  // Fails every job not yet started and ends the thread after the current one.
  void stop();

private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::shared_ptr<Job>, std::function<Json()>>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Every job the page may ask about, the latest one of each area, and which songs are busy.
class JobBoard {
public:
  // A new job in `area` ("studio" or "songs"); with a song, refused while that song has a
  // pending job.
  std::shared_ptr<Job> create(const std::string& area, const std::string& kind, const std::string& song = {});
  Json latest(const std::string& area) const;
  Json find(const std::string& id) const;

private:
  mutable std::mutex mutex_;
  long long next_ = 1;
  std::map<std::string, std::shared_ptr<Job>> latest_;
  std::map<std::string, std::shared_ptr<Job>> byId_;
  std::deque<std::string> order_;
};

inline constexpr const char* kSongBusyMessage = "This song is busy with another job. Wait for it to finish.";
inline constexpr const char* kServiceStoppingMessage = "Ravo Tone is shutting down.";
inline constexpr const char* kUnexpectedFailureMessage =
    "Something went wrong inside Ravo Tone and the job stopped. Try again; if it happens again, restart Ravo Tone.";

}  // namespace ravo::service
