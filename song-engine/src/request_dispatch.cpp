// SongHost::handle: the busy rule and the action table.
#include "failure.h"
#include "song_host.h"

#include "ravo/request_reader.h"

namespace ravo::song {

namespace {
constexpr const char* kBusyMessage = "Song engine busy.";
constexpr const char* kUnsupportedMessage = "Unsupported song operation.";
constexpr const char* kMonitorLevelMessage = "Monitor level must be 0–50%.";
constexpr const char* kToneSlotMessage = "Choose a prepared tone during playback.";

// Clears the busy flag on every way out of a request.
class BusyScope {
public:
  explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

private:
  bool& busy_;
};

std::string actionOf(const Json& request) {
  auto it = request.find("action");
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

Task<Json> SongHost::handle(Json request) {
  const Json id = replyId(request);
  if (busy) co_return failureReply(id, kBusyMessage);
  BusyScope scope(busy);
  const std::string action = actionOf(request);
  try {
    co_return successReply(id, dispatch(action, request));
  } catch (const Failure& failure) {
    co_return failureReply(id, failure.message);
  }
}

Json SongHost::dispatch(const std::string& action, const Json& request) {
  if (action == "status") return state();
  if (action == "stop") {
    stop();
    return state();
  }
  if (action == "monitor") return monitor(request);
  if (action == "tone") return tone(request);
  throw Failure(kUnsupportedMessage);
}

// Both need the kernel of a prepared song; until a song can be prepared they always refuse.
Json SongHost::monitor(const Json&) { throw Failure(kMonitorLevelMessage); }

Json SongHost::tone(const Json&) { throw Failure(kToneSlotMessage); }

}  // namespace ravo::song
