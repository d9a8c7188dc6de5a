#include "tone_host_main.h"

#include "host_failure.h"
#include "tone_host.h"

#include "ravo/numbers.h"
#include "ravo/platform/amp_plugin.h"
#include "ravo/platform/component_registry.h"
#include "ravo/process_signals.h"
#include "ravo/request_reader.h"
#include "ravo/run_loop.h"
#include "ravo/task.h"

#include <cstdio>
#include <cstdlib>

namespace ravo::tone {

namespace {
constexpr const char* kUsageMessage = "Supply a private session directory.";
constexpr const char* kInvalidRequestMessage = "Invalid request.";
constexpr const char* kPlugInUnavailableMessage = "Plug-in unavailable.";
constexpr auto kSlice = std::chrono::milliseconds(100);

// Process-wide state, owned by the main thread.
struct ToneProcess {
  RunLoop& loop;
  std::string root;
  std::unique_ptr<ToneHost> host;
  // A host that has been shut down stays allocated until the process ends: an abandoned request
  // still unwinds through it (touching only its busy flag) after "host" has become none.
  std::vector<std::unique_ptr<ToneHost>> retired;
  bool running = true;

  void retireHost() {
    if (!host) return;
    host->shutdown();
    retired.push_back(std::move(host));
  }
};

struct Instance {
  std::shared_ptr<platform::AudioUnit> unit;
  std::string error;
};

Task<void> answer(ToneProcess& process, Json request) {
  if (!process.host) co_return;  // shut down: nothing is answered any more
  Json reply = co_await process.host->handle(std::move(request));
  emit(reply);
}

void onRequest(ToneProcess& process, Json request) {
  if (requestAction(request) != "shutdown") {
    spawn(answer(process, std::move(request)));
    return;
  }
  // "shutdown" echoes any id, and is refused like everything else while a request is under way.
  const Json id = replyId(request);
  if (process.host && process.host->busy) {
    emit(failureReply(id, kHostBusyMessage));
    return;
  }
  process.retireHost();
  emit(successReply(id, Json{{"closed", true}}));
  process.running = false;
}

void onEndOfInput(ToneProcess& process) {
  // The busy flag is not consulted: a request in flight is abandoned and writes no reply.
  process.loop.abandonSuspended();
  process.retireHost();
  process.running = false;
}

void startReader(ToneProcess& process) {
  startRequestReader(process.loop, RequestReaderSetup{
                                       .fd = 0,
                                       .maxLineBytes = kRequestLineLimit,
                                       .invalidMessage = kInvalidRequestMessage,
                                       .onRequest = [&process](Json request) { onRequest(process, std::move(request)); },
                                       .onEnd = [&process] { onEndOfInput(process); },
                                   });
}

Task<void> loadPlugIn(ToneProcess& process) {
  Completion<Instance> arrival(process.loop);
  platform::ComponentRegistry::shared().instantiate(
      platform::neuralDescription, [resolve = arrival.resolver()](std::shared_ptr<platform::AudioUnit> unit,
                                                                  std::string error) {
        resolve(Instance{std::move(unit), std::move(error)});
      });
  Instance instance = co_await arrival;
  try {
    if (!instance.unit) throw HostFailure(instance.error.empty() ? kPlugInUnavailableMessage : instance.error);
    process.host = std::make_unique<ToneHost>(std::move(instance.unit), process.root, process.loop);
    emit(successReply(0, process.host->status()));
  } catch (const std::exception& failure) {
    // No request is ever read: the failure notice is the process's only line.
    emit(failureReply(0, failure.what()));
    process.retireHost();
    process.running = false;
    co_return;
  }
  startReader(process);
}
}  // namespace

int toneHostMain(int argc, char** argv) {
  ignoreWriteFailureSignals();
  if (argc != 2) {
    std::fprintf(stderr, "%s\n", kUsageMessage);
    return EXIT_FAILURE;
  }

  // Never destroyed: the detached reader thread may still post to it while the process exits.
  static RunLoop* const sharedLoop = new RunLoop;
  ToneProcess process{.loop = *sharedLoop, .root = argv[1], .host = nullptr, .retired = {}, .running = true};
  spawn(loadPlugIn(process));
  while (process.running) process.loop.runFor(kSlice);
  return EXIT_SUCCESS;
}

}  // namespace ravo::tone
