// SongHost::handle: the busy rule and the action table.
#include "failure.h"
#include "request_failures.h"
#include "song_host.h"

#include "ravo/devices/audio_devices.h"
#include "ravo/numbers.h"
#include "ravo/request_reader.h"

namespace ravo::song {


// Runs one request at a time and turns its outcome into a reply. Preparing a song suspends the
// coroutine, so another request can arrive meanwhile; the busy flag turns it away. dispatch picks
// the action, and the actions report refusals by throwing, which handle converts into a failure
// reply under the request's own id.
Task<Json> SongHost::handle(Json request) {
  const Json id = replyId(request);
  if (busy) co_return failureReply(id, kBusyMessage);
  BusyScope scope(busy);
  const std::string action = requestAction(request);
  std::string error;
  try {
    co_return successReply(id, co_await dispatch(action, std::move(request)));
  } catch (const Failure& failure) {
    error = failure.message;
  } catch (const std::exception& failure) {  // a library's own error: its text, never a crash
    error = failure.what();
  }
  // A failed run keeps its text for the take and never leaves the kernel playing.
  if (action == "start" || action == "render") {
    // Set before stop(), because a take finished there counts as complete when captureError is
    // empty.
    captureError = error;
    try {
      stop();
    } catch (const Failure&) {
    }
  }
  co_return failureReply(id, error);
}

Task<Json> SongHost::dispatch(std::string action, Json request) {
  if (action == "status") co_return state();
  if (action == "devices") co_return Json{{"devices", devices::devices(backend_.hardware())}};
  if (action == "prepare") {
    co_await prepare(std::move(request));
    co_return state();
  }
  if (action == "render") co_return render(request);
  if (action == "start") {
    startHardware(request);
    co_return state();
  }
  if (action == "stop") {
    stop();
    co_return state();
  }
  if (action == "monitor") co_return monitor(request);
  if (action == "tone") co_return tone(request);
  throw Failure(kUnsupportedMessage);
}

Json SongHost::monitor(const Json& request) {
  auto level = number(request, "level");
  if (!kernel || !level || *level < 0 || *level > 0.5) throw Failure(kMonitorLevelMessage);
  rv_monitor(kernel, static_cast<float>(*level));
  return state();
}

// Switching tones needs a running kernel, since the switch is logged at the frame rv_override
// returns. The log goes into the take record, and beginRecording empties it for the next take.
Json SongHost::tone(const Json& request) {
  auto slot = integerValue(request, "slot");
  if (!kernel || !slot || *slot < 0 || *slot >= static_cast<int64_t>(tones.size()) || rv_running(kernel) == 0) {
    throw Failure(kToneSlotMessage);
  }
  int64_t frame = rv_override(kernel, static_cast<uint32_t>(*slot));
  events.push_back(Json{{"frame", frame}, {"slot", *slot}});
  return state();
}

}  // namespace ravo::song
