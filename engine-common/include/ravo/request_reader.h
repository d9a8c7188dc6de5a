#pragma once
// The reader thread of a long-running engine: reads standard input line by line, answers bad
// lines itself, and hands each request object to the main thread.
#include "ravo/json_line.h"
#include "ravo/run_loop.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ravo {

struct RequestReaderSetup {
  int fd = 0;
  size_t maxLineBytes = 0;     // longest accepted line, without its line ending
  std::string invalidMessage;  // the "error" of the reply to a line that is too long, not JSON or not an object
  std::function<void(Json)> onRequest;  // main thread, once per request object, in order
  std::function<void()> onEnd;          // main thread, once, after the last request
};

// The request a line holds: a JSON object, read with parseJsonText. Nothing for a line that is
// not JSON, nests too deeply or holds anything but an object.
std::optional<Json> requestFromLine(std::string_view line);

// Starts the reader as a detached thread. Replies to invalid lines carry "id" -1 and are written
// from the reader thread itself; the reader never waits for the main thread.
void startRequestReader(RunLoop& loop, RequestReaderSetup setup);

// The reply that goes with a request: its "id" as given, or -1 when absent.
Json replyId(const Json& request);
// The same for an engine that answers with integer ids only: the "id" when it is a number with an
// exact integer value (see integerValue), otherwise -1.
Json integerReplyId(const Json& request);
Json successReply(const Json& id, Json result);
Json failureReply(const Json& id, const std::string& error);

// The request's "action"; absent or not a string counts as the empty string.
std::string requestAction(const Json& request);

// Marks a host busy for the life of one request, and clears the flag on every way out of it,
// an abandoned request included.
class BusyScope {
public:
  explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

private:
  bool& busy_;
};

}  // namespace ravo
