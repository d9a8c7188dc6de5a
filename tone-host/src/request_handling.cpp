// ToneHost::handle: the busy rule and the action table.
#include "host_failure.h"
#include "tone_host.h"

#include "ravo/numbers.h"
#include "ravo/request_reader.h"

namespace ravo::tone {

namespace {
constexpr const char* kUnsupportedActionMessage = "Unsupported native action.";
}  // namespace

// The reply id is taken before the request is moved away, so success and failure replies both
// carry it.
Task<Json> ToneHost::handle(Json request) {
  const Json id = integerReplyId(request);
  // A request arriving while another is suspended is refused at once, not queued. The check
  // precedes the scope, so a refusal leaves the running request's flag alone.
  if (busy) co_return failureReply(id, kHostBusyMessage);
  BusyScope scope(busy);
  try {
    Json result = co_await dispatch(requestAction(request), std::move(request));
    co_return successReply(id, std::move(result));
  } catch (const std::exception& failure) {  // a HostFailure, or the text of whatever else went wrong
    co_return failureReply(id, failure.what());
  }
}

// Actions that change the plug-in reply with a status read after the change was confirmed.
// Failures, including an unknown action, leave as exceptions that handle turns into a reply.
Task<Json> ToneHost::dispatch(std::string action, Json request) {
  if (action == "status") co_return status();
  if (action == "apply") {
    co_await apply(std::move(request));
    co_return status();
  }
  if (action == "parameter") {
    co_await adjustParameter(std::move(request));
    co_return status();
  }
  if (action == "save") {
    save(member(request, "key"));
    co_return Json{{"saved", true}};
  }
  if (action == "restore") {
    co_await restore(load(member(request, "key")));
    co_return status();
  }
  if (action == "compare") co_return co_await compare(std::move(request));
  if (action == "render") co_return renderToFile(request);
  throw HostFailure(kUnsupportedActionMessage);
}

}  // namespace ravo::tone
