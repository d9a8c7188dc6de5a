#include "ravo/request_reader.h"

#include "ravo/line_reader.h"

#include <memory>
#include <string_view>
#include <thread>

namespace ravo {

namespace {
// Copying and writing JSON values recurses once per nesting level, and a request's "id" is
// copied and written back whatever its shape; deeper requests are refused so no line can
// exhaust the stack.
constexpr size_t kMaxNestingDepth = 512;

bool nestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;  // skip the escaped character
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNestingDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}
}  // namespace

Json replyId(const Json& request) {
  auto it = request.find("id");
  return it == request.end() ? Json(-1) : *it;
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

void startRequestReader(RunLoop& loop, RequestReaderSetup setup) {
  // Shared with the posted work, which may run after this thread has ended.
  auto shared = std::make_shared<const RequestReaderSetup>(std::move(setup));
  std::thread([&loop, shared] {
    LineReader reader(shared->fd, shared->maxLineBytes);
    std::string line;
    for (;;) {
      auto result = reader.next(line);
      if (result == LineReader::Result::end) break;
      Json request;  // stays null, and so refused, for a line that is too long or too deep
      if (result == LineReader::Result::line && !nestsTooDeep(line)) request = Json::parse(line, nullptr, false);
      if (!request.is_object()) {  // not JSON (discarded) or not an object
        emit(failureReply(-1, shared->invalidMessage));
        continue;
      }
      loop.post([shared, request = std::move(request)]() mutable { shared->onRequest(std::move(request)); });
    }
    loop.post([shared] { shared->onEnd(); });
  }).detach();
}

}  // namespace ravo
