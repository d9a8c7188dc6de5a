// Live path latency through the real song-engine program on a private JACK server (dummy driver,
// 256-frame periods, at 48 kHz and at 44.1 kHz): a probe client stands for the audio interface, plays a burst into
// its capture port every half second (the guitar input of the route) and finds where the burst
// comes back on its playback port (the monitor output). JACK runs the probe before the engine and
// the engine before the probe again, so the server's graph forces exactly one period between them;
// anything of ours that held a block back would show as a further multiple of the period.
#include "engine_process.h"
#include "jack_test_server.h"
#include "session_fixture.h"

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
constexpr jack_nframes_t kInterval = 24'000;  // a burst every half second
constexpr jack_nframes_t kBurstFrames = 48;
constexpr float kThreshold = 1e-3f;
constexpr int kBursts = 12;

struct Probe {
  jack_client_t* client = nullptr;
  jack_port_t* capture = nullptr;   // what the "interface" captures: the guitar
  jack_port_t* playback = nullptr;  // what it plays: the monitor
  std::atomic<int64_t> elapsed{0};
  std::atomic<int64_t> lastBurst{-1};
  std::array<std::atomic<int64_t>, kBursts> latency{};
  std::atomic<int> heard{0};
  bool waiting = false;

  static int process(jack_nframes_t frames, void* argument) {
    auto& probe = *static_cast<Probe*>(argument);
    auto* out = static_cast<float*>(jack_port_get_buffer(probe.capture, frames));
    auto* in = static_cast<const float*>(jack_port_get_buffer(probe.playback, frames));
    const int64_t start = probe.elapsed.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) {
      const int64_t frame = start + i;
      const int64_t phase = frame % kInterval;
      out[i] = phase < kBurstFrames ? 0.5f * std::sin(0.3f * float(phase)) + 0.2f : 0.0f;
      if (phase == 0 && frame > 0) {
        probe.lastBurst.store(frame, std::memory_order_relaxed);
        probe.waiting = true;
      }
      if (probe.waiting && std::fabs(in[i]) > kThreshold && probe.lastBurst.load(std::memory_order_relaxed) >= 0) {
        const int n = probe.heard.load(std::memory_order_relaxed);
        if (n < kBursts) probe.latency[n].store(frame - probe.lastBurst.load(std::memory_order_relaxed));
        probe.heard.store(n + 1, std::memory_order_relaxed);
        probe.waiting = false;
      }
    }
    probe.elapsed.store(start + frames, std::memory_order_relaxed);
    return 0;
  }

  bool open() {
    client = jack_client_open(kProbeName, JackNoStartServer, nullptr);
    if (client == nullptr) return false;
    const auto physical = static_cast<unsigned long>(JackPortIsPhysical);
    capture = jack_port_register(client, "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | physical, 0);
    playback = jack_port_register(client, "playback_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | physical, 0);
    return capture && playback && jack_set_process_callback(client, &Probe::process, this) == 0 && jack_activate(client) == 0;
  }
  ~Probe() {
    if (client) jack_client_close(client);
  }
};

Json request(EngineProcess& engine, Json body) {
  static int id = 1;
  body["id"] = ++id;
  engine.writeLine(body.dump());
  auto reply = Json::parse(engine.readLine(std::chrono::minutes(2)).value_or("{}"));
  if (reply.value("ok", false) != true) {
    throw std::runtime_error(body["action"].get<std::string>() + " failed: " + reply.dump());
  }
  return reply["result"];
}

int measure(uint32_t rate);

}  // namespace

// Every failure returns through the destructors, so the private server never outlives the run.
int main() {
  try {
    // At 44.1 kHz the two rate converters sit on the path; their delay is reported, not hidden.
    return measure(48'000) | measure(44'100);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}

namespace {

int measure(uint32_t rate) {
  platform::testing::PrivateJackServer server;
  if (!server.start(rate)) {
    std::fprintf(stderr, "jackd did not start\n");
    return 1;
  }
  Probe probe;
  if (!probe.open()) {
    std::fprintf(stderr, "the probe client did not start\n");
    return 1;
  }

  TemporaryFolder root;
  SessionSpec spec;
  spec.frames = spec.dryFrames = 48'000 * 10;
  spec.backing = [](int64_t, int) { return 0.0f; };  // only the guitar comes back
  const std::string session = makeSession(root.path(), spec);
  EngineProcess engine(SONG_ENGINE_PATH, {root.path()});
  engine.readLine();
  request(engine, {{"action", "prepare"}, {"session", session}});
  Json device;
  const Json listed = request(engine, {{"action", "devices"}})["devices"];
  for (const Json& d : listed) {
    if (d["name"] == kProbeName) device = d;
  }
  if (device.is_null()) {
    std::fprintf(stderr, "the probe is not listed as a device: %s\n", listed.dump().c_str());
    return 1;
  }
  request(engine, {{"action", "start"},
                   {"enable_hardware_audio", true},
                   {"device", device["id"]},
                   {"device_uid", device["uid"]},
                   {"input_channel", 0},
                   {"output_channels", {0}},
                   {"monitor_level", 0.5}});

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  while (probe.heard.load() < kBursts && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const jack_nframes_t period = jack_get_buffer_size(probe.client);
  engine.writeLine(R"({"id":99,"action":"shutdown"})");
  engine.waitExit();

  std::vector<int64_t> measured;
  for (int i = 0; i < std::min(probe.heard.load(), kBursts); ++i) measured.push_back(probe.latency[i].load());
  if (measured.empty()) {
    std::fprintf(stderr, "no burst came back\n");
    return 1;
  }
  std::sort(measured.begin(), measured.end());
  const int64_t median = measured[measured.size() / 2];
  std::printf("live latency, guitar input to monitor output, at %u Hz with a %u-frame period:\n", rate, period);
  std::printf("  %zu bursts: min %lld, median %lld, max %lld frames; %.2f periods (one period is what the "
              "server's graph forces)\n",
              measured.size(), static_cast<long long>(measured.front()), static_cast<long long>(median),
              static_cast<long long>(measured.back()), double(median) / double(period));
  return 0;
}

}  // namespace
