// The live path's two costs on the main and the render thread, with the real graph, four
// stand-in amp instances and the kernel in this process, on a simulated device whose periods
// this program runs:
// - render headroom: the share of a 64-frame period (1.33 ms at 48 kHz) one period's render takes;
// - watchdog tick: median and 99th percentile of one tick, including the drain of 20 ms of the
//   four recorded streams to the take files, against the 20 ms between ticks.
#include "clock_stage.h"
#include "engine_process.h"
#include "session_fixture.h"
#include "song_host.h"

#include "ravo/platform/simulated_live_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace ravo;
using namespace ravo::platform;
using namespace ravo::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr AudioObjectId kDevice = 7;

SimulatedMachine machine() {
  SimulatedDevice device;
  device.id = kDevice;
  device.name = "Bench Interface";
  device.uid = "bench";
  device.inputBuffers = {2};
  device.outputBuffers = {2};
  return SimulatedMachine{.devices = {device}};
}

Json call(song::SongHost& host, RunLoop& loop, Json request) {
  std::optional<Json> reply;
  spawn([](song::SongHost& h, Json r, std::optional<Json>& into) -> Task<void> {
    into = co_await h.handle(std::move(r));
  }(host, std::move(request), reply));
  for (int i = 0; i < 60'000 && !reply; ++i) loop.runFor(std::chrono::milliseconds(5));
  if (!reply || reply->value("ok", false) != true) {
    std::fprintf(stderr, "request failed: %s\n", reply ? reply->dump().c_str() : "(no reply)");
    std::exit(1);
  }
  return *reply;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * double(values.size())))];
}

}  // namespace

int main() {
  TemporaryFolder root;
  SessionSpec spec;
  spec.frames = spec.dryFrames = 48'000 * 60;
  spec.plan = Json{{"schema", 1}, {"tone_count", 4}, {"cues", Json::array()}};
  for (int i = 0; i < 64; ++i) spec.plan["cues"].push_back({{"frame", int64_t(i) * 45'000}, {"slot", i % 4}});
  spec.tones = {SnapshotEdits{}, SnapshotEdits{}, SnapshotEdits{}, SnapshotEdits{}};
  const std::string session = makeSession(root.path(), spec);

  ComponentRegistry registry(RAVO_COMPONENTS_DIR);
  song::registerClockStage(registry);
  SimulatedAudioBackend backend(machine(), SimulatedStream{});
  RunLoop loop;
  song::SongHost host(root.path(), loop, backend, registry);
  call(host, loop, {{"id", 1}, {"action", "prepare"}, {"session", session}});
  call(host, loop,
       {{"id", 2}, {"action", "start"}, {"enable_hardware_audio", true}, {"device", kDevice}, {"device_uid", "bench"},
        {"input_channel", 0}, {"output_channels", {0, 1}}, {"record", true}, {"monitor_level", 0.3}});
  SimulatedLiveDevice& device = *backend.lastDevice();
  device.setInputSignal([](uint64_t frame, int32_t) { return 0.3f * std::sin(0.0523f * float(frame % 48'000)); });

  // Render headroom: 64-frame periods, each timed.
  constexpr uint32_t kPeriod = 64;
  const double periodSeconds = kPeriod / 48'000.0;
  std::vector<double> renders;
  for (int i = 0; i < 6'000; ++i) {
    const auto begin = Clock::now();
    device.cycle(kPeriod);
    renders.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    if (i % 15 == 14) host.watchdogTick();  // keeps the capture rings drained, as the timer would
  }
  const double renderMedian = percentile(renders, 0.5), renderP99 = percentile(renders, 0.99);

  // Watchdog ticks, each after 20 ms (960 frames) of audio.
  std::vector<double> ticks;
  for (int i = 0; i < 500; ++i) {
    for (int p = 0; p < 15; ++p) device.cycle(kPeriod);
    const auto begin = Clock::now();
    host.watchdogTick();
    ticks.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  const double tickMedian = percentile(ticks, 0.5), tickP99 = percentile(ticks, 0.99);
  if (!host.state()["hardware_audio_started"].get<bool>()) {
    std::fprintf(stderr, "the live run ended early: %s\n", host.state().dump().c_str());
    return 1;
  }

  std::printf("render of one 64-frame period, four amp instances: median %.1f us, p99 %.1f us of %.1f us\n",
              renderMedian * 1e6, renderP99 * 1e6, periodSeconds * 1e6);
  std::printf("  share of the period: median %.1f %%, p99 %.1f %% (target under 50 %%)\n",
              100 * renderMedian / periodSeconds, 100 * renderP99 / periodSeconds);
  std::printf("watchdog tick with the drain of 20 ms of four streams: median %.3f ms, p99 %.3f ms (target median "
              "under 0.2 ms); ratio to the 20 ms interval: median %.4f\n",
              tickMedian * 1e3, tickP99 * 1e3, tickMedian / 0.020);
  return 0;
}
