/*
 * Runs the input side of the engine and builds the replies. A detached thread reads lines and
 * parses them; a bad line is answered on the spot, while a good one is posted to the run loop,
 * whose queue keeps the input order. The loop is held by reference, so it must still exist
 * whenever the thread posts.
 */
#include "ravo/request_reader.h"

#include "ravo/json_text.h"
#include "ravo/line_reader.h"
#include "ravo/numbers.h"

#include <memory>
#include <thread>

namespace ravo {

Json replyId(const Json& request) {
  auto it = request.find("id");
  return it == request.end() ? Json(-1) : *it;
}

// An "id" of 7 or 7.0 gives 7, while 7.5, "7" or a missing one gives -1.
Json integerReplyId(const Json& request) {
  const auto id = integerValue(request, "id");
  return id ? Json(*id) : Json(-1);
}

Json successReply(const Json& id, Json result) {
  return Json{{"id", id}, {"ok", true}, {"result", std::move(result)}};
}

Json failureReply(const Json& id, const std::string& error) {
  return Json{{"id", id}, {"ok", false}, {"error", error}};
}

std::string requestAction(const Json& request) {
  auto it = request.find("action");
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Json> requestFromLine(std::string_view line) {
  ParsedJson parsed = parseJsonText(line);
  // A failed parse carries a default, null value, so this one test rejects both unreadable text
  // and other JSON types.
  if (!parsed.value.is_object()) return std::nullopt;
  return std::move(parsed.value);
}

void startRequestReader(RunLoop& loop, RequestReaderSetup setup) {
  // Shared with the posted work, which may run after this thread has ended.
  auto shared = std::make_shared<const RequestReaderSetup>(std::move(setup));
  std::thread([&loop, shared] {
    LineReader reader(shared->fd, shared->maxLineBytes);
    std::string line;
    for (;;) {
      auto result = reader.next(line);
      if (result == LineReader::Result::end) break;
      std::optional<Json> request;  // none for a line that is too long
      if (result == LineReader::Result::line) request = requestFromLine(line);
      if (!request) {
        emit(failureReply(-1, shared->invalidMessage));
        continue;
      }
      loop.post([shared, request = std::move(*request)]() mutable { shared->onRequest(std::move(request)); });
    }
    // Posted through the same queue as the requests, so it runs after all of them.
    loop.post([shared] { shared->onEnd(); });
  }).detach();
}

}  // namespace ravo
