#pragma once
// One running engine (tone-host or song-engine) and its request channel: a request line out,
// the reply with the same id back. Requests are sent one at a time; a reply that says "ok": false
// becomes a ServiceFailure carrying the engine's message as the connection's reading of its
// failures puts it.
#include "child_process.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace ravo::service {

using Json = nlohmann::json;

class EngineConnection {
public:
  // Turns an engine's failure text (a failed reply's, a refused ready notice's, or the reason it
  // could not be started) into the sentence the guitarist reads.
  using FailureReading = std::function<std::string(const std::string&)>;

  // Starts `program` on its session folder and reads its ready notice. `stoppedMessage` is the
  // sentence a job gets when the engine ends while it waits for a reply. Without a reading, an
  // engine's failure text is passed on as it is.
  static std::unique_ptr<EngineConnection> open(const std::string& program, const std::string& folder,
                                                std::string stoppedMessage, FailureReading reading = {});
  ~EngineConnection();

  // The ready notice's "result".
  const Json& ready() const { return ready_; }
  // Sends `request` (an object; "id" is added) and returns the reply's "result".
  Json ask(Json request);
  bool alive() const { return alive_.load(); }
  // Also notices an engine that ended between requests, so that it can be started again
  // before the next job rather than failing it.
  bool stillRunning();
  // Ends the engine: input closed (both engines end at the end of their input), then the
  // signals if it does not.
  void close();

private:
  EngineConnection(std::unique_ptr<ChildProcess> child, std::string stoppedMessage, FailureReading reading)
      : child_(std::move(child)), stoppedMessage_(std::move(stoppedMessage)), reading_(std::move(reading)) {}
  std::unique_ptr<ChildProcess> child_;
  std::string stoppedMessage_;
  FailureReading reading_;
  Json ready_;
  std::mutex mutex_;
  std::atomic<bool> alive_{true};
  long long nextId_ = 1;
};

}  // namespace ravo::service
