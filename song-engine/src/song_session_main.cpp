#include "song_session_main.h"

#include "clock_stage.h"
#include "request_failures.h"
#include "song_host.h"

#include "ravo/platform/jack_backend.h"
#include "ravo/process_signals.h"
#include "ravo/request_reader.h"
#include "ravo/run_loop.h"
#include "ravo/task.h"

#include <cstdio>
#include <cstdlib>

namespace ravo::song {

namespace {
constexpr const char* kUsageMessage = "Supply the private song-session directory.";
constexpr auto kSlice = std::chrono::milliseconds(100);

Task<void> answer(SongHost& host, Json request) {
  Json reply = co_await host.handle(std::move(request));
  emit(reply);
}

}  // namespace

int SongSessionMain(int argc, char** argv) {
  ignoreWriteFailureSignals();
  // Registered before the argument check, so the clock stage is always available to the graph.
  registerClockStage(platform::ComponentRegistry::shared());
  if (argc != 2) {
    std::fprintf(stderr, "%s\n", kUsageMessage);
    return EXIT_FAILURE;
  }

  // Never destroyed: the detached reader thread may still post to it while the process exits.
  static RunLoop* const sharedLoop = new RunLoop;
  RunLoop& loop = *sharedLoop;
  // Devices and live streams come from the JACK server libjack finds (JACK_DEFAULT_SERVER, else
  // the default one); nothing connects to it before a request needs a device.
  const std::unique_ptr<platform::AudioBackend> backend = platform::makeJackBackend();
  SongHost host(argv[1], loop, *backend);
  bool running = true;

  auto windDown = [&host] {
    try {
      host.stop();
    } catch (...) {
      // Shutting down anyway; the take record already carries the error.
    }
    host.teardown();
  };

  emit(Json{{"id", 0}, {"ok", true}, {"result", {{"ready", true}, {"hardware_audio_started", false}}}});

  startRequestReader(loop, RequestReaderSetup{
      .fd = 0,
      .maxLineBytes = kRequestLineLimit - 1,
      .invalidMessage = kInvalidRequestMessage,
      .onRequest =
          [&](Json request) {
            if (requestAction(request) == "shutdown") {
              loop.abandonSuspended();
              windDown();
              emit(successReply(replyId(request), Json{{"closed", true}}));
              running = false;
              return;
            }
            spawn(answer(host, std::move(request)));
          },
      .onEnd =
          [&] {
            loop.abandonSuspended();
            windDown();
            running = false;
          },
  });

  while (running) loop.runFor(kSlice);
  return EXIT_SUCCESS;
}

}  // namespace ravo::song
