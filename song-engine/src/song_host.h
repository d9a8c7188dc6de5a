#pragma once
// Everything the song engine knows about the current session. All of it belongs to the main
// thread; the audio threads see only the kernel record.
#include "ravo/json_line.h"
#include "ravo/run_loop.h"
#include "ravo/task.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravo::song {

inline constexpr const char* kReadyMessage = "Song engine ready. Hardware audio is off.";
inline constexpr const char* kPreparedMessage = "Song prepared. Hardware audio remains off.";
inline constexpr const char* kStoppedMessage = "Playback stopped. Hardware audio is off.";
inline constexpr int64_t kSampleRate = 48000;

class SongHost {
public:
  SongHost(std::string root, RunLoop& loop);

  // The status report; never fails.
  Json state() const;
  // Stops playback and finishes a take in progress; raises the take-writing error, if any, last.
  void stop();
  // Releases the graph, the kernel and all take state; never fails.
  void teardown();
  // Answers one request (every action but "shutdown", which the channel handles itself).
  Task<Json> handle(Json request);

private:
  Json dispatch(const std::string& action, const Json& request);
  Json monitor(const Json& request);
  Json tone(const Json& request);

  RunLoop& loop_;

  std::string root;
  bool prepared = false;
  bool hardware = false;
  std::optional<RunLoop::TimerId> timer;
  std::optional<std::string> takeID;
  std::optional<Json> lastTake;
  std::vector<Json> events;
  bool busy = false;
  Json routing = Json::object();
  std::string message = kReadyMessage;
};

}  // namespace ravo::song
