// Live path latency through the real song-engine program on private JACK servers (dummy driver)
// at 44.1, 48, 88.2 and 96 kHz and periods of 32 to 1,024 frames. A probe client stands for the
// audio interface: every half second it plays a burst into two capture ports, one routed through
// the engine (guitar input to monitor output) and one through a trivial pass-through client in the
// same server, the floor: JACK forces exactly one period between the probe and whatever it feeds
// back. Each returning burst is timed at its onset, the first frame above a fifth of its peak (the
// tone's delay and reverb leave echoes a lower threshold would trigger on). The goal printed
// beside each figure: the engine within 1.5 ms of the floor.
#include "engine_process.h"
#include "jack_bench_clients.h"
#include "jack_test_server.h"
#include "session_fixture.h"
#include "song_bench_support.h"

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ravo;
using namespace ravo::testing;

namespace {

constexpr const char* kProbeName = "Latency Probe";
constexpr const char* kFloorName = "Pass Through";
constexpr double kIntervalSeconds = 0.5;  // a burst every half second
constexpr jack_nframes_t kBurstFrames = 48;
constexpr float kOnsetShare = 0.2f;
constexpr int kBursts = 8;
constexpr double kGoalSeconds = 0.0015;

// Routed through the engine (0) and through the pass-through client (1).
constexpr int kPaths = 2;

struct Probe {
  jack_client_t* client = nullptr;
  std::array<jack_port_t*, kPaths> capture{};   // what the "interface" captures: the guitar
  std::array<jack_port_t*, kPaths> playback{};  // what it plays: the monitor
  jack_nframes_t interval = 24'000;
  std::atomic<int64_t> elapsed{0};
  // Everything that came back, for timing once the run is over.
  std::array<std::vector<float>, kPaths> heard;

  static int process(jack_nframes_t frames, void* argument) {
    auto& probe = *static_cast<Probe*>(argument);
    const int64_t start = probe.elapsed.load(std::memory_order_relaxed);
    for (int path = 0; path < kPaths; ++path) {
      auto* out = static_cast<float*>(jack_port_get_buffer(probe.capture[path], frames));
      auto* in = static_cast<const float*>(jack_port_get_buffer(probe.playback[path], frames));
      std::vector<float>& heard = probe.heard[path];
      for (jack_nframes_t i = 0; i < frames; ++i) {
        const int64_t frame = start + i;
        const int64_t phase = frame % probe.interval;
        out[i] = frame >= probe.interval && phase < kBurstFrames ? 0.5f * std::sin(0.3f * float(phase)) + 0.2f : 0.0f;
        if (static_cast<size_t>(frame) < heard.size()) heard[static_cast<size_t>(frame)] = in[i];
      }
    }
    probe.elapsed.store(start + frames, std::memory_order_relaxed);
    return 0;
  }

  bool open(uint32_t rate) {
    interval = static_cast<jack_nframes_t>(kIntervalSeconds * rate);
    for (auto& h : heard) h.assign(size_t(interval) * (kBursts + 3), 0.0f);
    client = jack_client_open(kProbeName, JackNoStartServer, nullptr);
    if (client == nullptr) return false;
    const auto physical = static_cast<unsigned long>(JackPortIsPhysical);
    for (int path = 0; path < kPaths; ++path) {
      const std::string n = std::to_string(path + 1);
      capture[path] = jack_port_register(client, ("capture_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | physical, 0);
      playback[path] = jack_port_register(client, ("playback_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | physical, 0);
      if (!capture[path] || !playback[path]) return false;
    }
    return jack_set_process_callback(client, &Probe::process, this) == 0 && jack_activate(client) == 0;
  }
  // The frames from each burst to its onset on `path`.
  std::vector<int64_t> latencies(int path) const {
    std::vector<int64_t> found;
    const std::vector<float>& x = heard[path];
    for (int burst = 1; burst <= kBursts; ++burst) {
      const size_t from = size_t(burst) * interval;
      const size_t to = std::min(x.size(), from + interval / 2);
      float peak = 0;
      for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[i]));
      if (peak < 1e-3f) continue;
      for (size_t i = from; i < to; ++i) {
        if (std::fabs(x[i]) >= kOnsetShare * peak) {
          found.push_back(int64_t(i - from));
          break;
        }
      }
    }
    return found;
  }
  ~Probe() {
    if (client) jack_client_close(client);
  }
};

int64_t median(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}


int measure(uint32_t rate, uint32_t period);

}  // namespace

// Every failure returns through the destructors, so the private server never outlives the run.
int main() {
  try {
    std::printf("live latency, guitar input to monitor output (frames; the floor is a pass-through client "
                "in the same server; goal: engine − floor ≤ 1.5 ms)\n");
    std::printf("%8s %7s %8s %8s %8s %10s %10s  %s\n", "rate", "period", "engine", "floor", "over", "over ms",
                "goal ms", "met");
    int failures = 0;
    for (const uint32_t rate : {44'100u, 48'000u, 88'200u, 96'000u}) {
      for (const uint32_t period : {32u, 64u, 256u, 1'024u}) failures += measure(rate, period);
    }
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}

namespace {

int measure(uint32_t rate, uint32_t period) {
  platform::testing::PrivateJackServer server;
  if (!server.start(rate, period)) {
    std::fprintf(stderr, "jackd did not start at %u Hz, %u frames\n", rate, period);
    return 1;
  }
  Probe probe;
  live_bench::PassThrough floor;
  if (!probe.open(rate) ||
      !floor.open(kFloorName, std::string(kProbeName) + ":capture_2", std::string(kProbeName) + ":playback_2")) {
    std::fprintf(stderr, "the probe clients did not start\n");
    return 1;
  }

  TemporaryFolder root;
  SessionSpec spec;
  spec.frames = spec.dryFrames = 48'000 * 10;
  spec.backing = [](int64_t, int) { return 0.0f; };  // only the guitar comes back
  const std::string session = makeSession(root.path(), spec);
  EngineProcess engine(SONG_ENGINE_PATH, {root.path()});
  engine.readLine();
  song_bench::request(engine, {{"action", "prepare"}, {"session", session}});
  Json device;
  const Json listed = song_bench::request(engine, {{"action", "devices"}})["devices"];
  for (const Json& d : listed) {
    if (d["name"] == kProbeName) device = d;
  }
  if (device.is_null()) {
    std::fprintf(stderr, "the probe is not listed as a device: %s\n", listed.dump().c_str());
    return 1;
  }
  song_bench::request(engine, {{"action", "start"},
                   {"enable_hardware_audio", true},
                   {"device", device["id"]},
                   {"device_uid", device["uid"]},
                   {"input_channel", 0},
                   {"output_channels", {0}},
                   {"monitor_level", 0.5}});

  const auto enough = int64_t(probe.interval) * (kBursts + 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (probe.elapsed.load() < enough && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  engine.writeLine(R"({"id":99,"action":"shutdown"})");
  engine.waitExit();

  const std::vector<int64_t> engineFrames = probe.latencies(0);
  const std::vector<int64_t> floorFrames = probe.latencies(1);
  if (engineFrames.empty() || floorFrames.empty()) {
    std::fprintf(stderr, "no burst came back at %u Hz, %u frames\n", rate, period);
    return 1;
  }
  const int64_t engineMedian = median(engineFrames);
  const int64_t floorMedian = median(floorFrames);
  const double overMs = 1000.0 * double(engineMedian - floorMedian) / rate;
  const bool met = overMs <= 1000.0 * kGoalSeconds;
  std::printf("%8u %7u %8lld %8lld %8lld %10.3f %10.3f  %s\n", rate, period, static_cast<long long>(engineMedian),
              static_cast<long long>(floorMedian), static_cast<long long>(engineMedian - floorMedian), overMs,
              1000.0 * kGoalSeconds, met ? "yes" : "NO");
  return 0;
}

}  // namespace
