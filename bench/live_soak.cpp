// A long live run of the real song-engine program on a private JACK server at 48 kHz with
// 64-frame periods: four tone slots switching on cues every five seconds, a take recorded, on an
// idle machine and again beside two CPU-bound processes. Reported for each: xruns the server
// counted, dropouts found in the monitor stream (the backing is a steady sine, so any replayed or
// missing period shows as a break in it), whether the take accounted for them, and the share of
// the period the engine's process callback took (median, p99, max) beside a pass-through client in
// the same server. Usage: bench-live-soak [minutes per condition, default 15].
#include "engine_process.h"
#include "jack_test_server.h"
#include "session_fixture.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ravo;
using namespace ravo::testing;

namespace {

constexpr uint32_t kRate = 48'000;
constexpr uint32_t kPeriod = 64;
constexpr const char* kInterfaceName = "Soak Interface";
constexpr double kToneHz = 440.0;
constexpr float kBackingLevel = 0.3f;
constexpr double kMonitorLevel = 0.5;
constexpr int64_t kCueFrames = 5 * kRate;
constexpr int kSlots = 4;
// A break in a steady sine leaves a second difference far above what rounding leaves.
constexpr float kBreakThreshold = 0.01f;

// Microsecond histogram of callback durations.
struct Durations {
  std::vector<std::atomic<unsigned long>> buckets = std::vector<std::atomic<unsigned long>>(20'000);
  std::atomic<unsigned long> longest{0};
  void add(long micros) {
    const auto bucket = static_cast<size_t>(std::clamp<long>(micros, 0, long(buckets.size()) - 1));
    buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    unsigned long seen = longest.load(std::memory_order_relaxed);
    while (static_cast<unsigned long>(micros) > seen && !longest.compare_exchange_weak(seen, static_cast<unsigned long>(micros))) {
    }
  }
  long quantile(double share) const {
    unsigned long total = 0;
    for (const auto& b : buckets) total += b.load();
    unsigned long seen = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
      seen += buckets[i].load();
      if (seen > static_cast<unsigned long>(share * double(total))) return long(i);
    }
    return long(buckets.size()) - 1;
  }
};

long microsecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000L + (now.tv_nsec - start.tv_nsec) / 1'000L;
}

// The audio interface (silent guitar in, the monitor recorded) and, in the same client, a
// pass-through path timed the way the engine's callback is.
struct Interface {
  jack_client_t* client = nullptr;
  jack_port_t* capture = nullptr;
  jack_port_t* playback = nullptr;
  jack_port_t* throughIn = nullptr;
  jack_port_t* throughOut = nullptr;
  std::vector<float> monitor;
  std::atomic<size_t> recorded{0};
  std::atomic<unsigned long> xruns{0};
  Durations passThrough;

  static int process(jack_nframes_t frames, void* argument) {
    auto& self = *static_cast<Interface*>(argument);
    std::fill_n(static_cast<float*>(jack_port_get_buffer(self.capture, frames)), frames, 0.0f);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self.playback, frames));
    const size_t at = self.recorded.load(std::memory_order_relaxed);
    const size_t room = std::min<size_t>(frames, self.monitor.size() - at);
    std::copy_n(in, room, self.monitor.begin() + long(at));
    self.recorded.store(at + room, std::memory_order_relaxed);
    return 0;
  }
  static int through(jack_nframes_t frames, void* argument) {
    auto& self = *static_cast<Interface*>(argument);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::copy_n(static_cast<const float*>(jack_port_get_buffer(self.throughIn, frames)), frames,
                static_cast<float*>(jack_port_get_buffer(self.throughOut, frames)));
    self.passThrough.add(microsecondsSince(start));
    return 0;
  }
  static int onXrun(void* argument) {
    static_cast<Interface*>(argument)->xruns.fetch_add(1);
    return 0;
  }
  jack_client_t* floorClient = nullptr;

  bool open(size_t frames) {
    monitor.assign(frames, 0.0f);
    client = jack_client_open(kInterfaceName, JackNoStartServer, nullptr);
    floorClient = jack_client_open("Pass Through", JackNoStartServer, nullptr);
    if (client == nullptr || floorClient == nullptr) return false;
    const auto physical = static_cast<unsigned long>(JackPortIsPhysical);
    capture = jack_port_register(client, "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | physical, 0);
    playback = jack_port_register(client, "playback_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | physical, 0);
    throughIn = jack_port_register(floorClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    throughOut = jack_port_register(floorClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    return capture && playback && throughIn && throughOut && jack_set_process_callback(client, &process, this) == 0 &&
           jack_set_xrun_callback(client, &onXrun, this) == 0 &&
           jack_set_process_callback(floorClient, &through, this) == 0 && jack_activate(client) == 0 &&
           jack_activate(floorClient) == 0 &&
           jack_connect(floorClient, jack_port_name(capture), jack_port_name(throughIn)) == 0;
  }
  ~Interface() {
    if (floorClient) jack_client_close(floorClient);
    if (client) jack_client_close(client);
  }
};

Json request(EngineProcess& engine, Json body) {
  static int id = 1;
  body["id"] = ++id;
  engine.writeLine(body.dump());
  auto reply = Json::parse(engine.readLine(std::chrono::minutes(5)).value_or("{}"));
  if (reply.value("ok", false) != true) {
    throw std::runtime_error(body["action"].get<std::string>() + " failed: " + reply.dump());
  }
  return reply["result"];
}

// Breaks in the recorded backing sine, merged when closer than a period.
int dropouts(const std::vector<float>& x, size_t from, size_t to) {
  const auto twoCos = float(2 * std::cos(2 * std::numbers::pi * kToneHz / kRate));
  int found = 0;
  size_t last = 0;
  for (size_t i = std::max<size_t>(from, 2); i < to; ++i) {
    if (std::fabs(x[i] - twoCos * x[i - 1] + x[i - 2]) > kBreakThreshold) {
      if (found == 0 || i - last > kPeriod) ++found;
      last = i;
    }
  }
  return found;
}

std::vector<pid_t> burnCpu(int count) {
  std::vector<pid_t> burners;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile unsigned long spin = 0;
      while (true) spin = spin + 1;
    }
    burners.push_back(pid);
  }
  return burners;
}

int run(const char* condition, double minutes, int burners) {
  platform::testing::PrivateJackServer server;
  if (!server.start(kRate, kPeriod)) throw std::runtime_error("jackd did not start");
  const auto songFrames = static_cast<int64_t>(minutes * 60 * kRate) + 10 * kRate;
  Interface device;
  if (!device.open(size_t(songFrames))) throw std::runtime_error("the interface clients did not start");

  TemporaryFolder root;
  SessionSpec spec;
  spec.frames = songFrames;
  spec.dryFrames = songFrames;  // replaced by the live guitar, but a song carries both
  spec.backing = [](int64_t frame, int) {
    return kBackingLevel * float(std::sin(2 * std::numbers::pi * kToneHz * double(frame) / kRate));
  };
  Json cues = Json::array();
  for (int64_t frame = 0, slot = 0; frame < songFrames; frame += kCueFrames, slot = (slot + 1) % kSlots) {
    cues.push_back({{"frame", frame}, {"slot", slot}});
    if (cues.size() >= 120) break;  // the kernel holds 128 cues; the last stays in force
  }
  spec.plan = Json{{"schema", 1}, {"tone_count", kSlots}, {"cues", cues}};
  spec.tones = std::vector<SnapshotEdits>(kSlots);
  const std::string session = makeSession(root.path(), spec);

  const std::string report = root.path() + "/process-times.txt";
  setenv("LD_PRELOAD", PROCESS_TIMER_PATH, 1);
  setenv("RAVO_PROCESS_TIMES_REPORT", report.c_str(), 1);
  EngineProcess engine(SONG_ENGINE_PATH, {root.path()});
  unsetenv("LD_PRELOAD");
  unsetenv("RAVO_PROCESS_TIMES_REPORT");
  engine.readLine();
  request(engine, {{"action", "prepare"}, {"session", session}});
  Json chosen;
  const Json listed = request(engine, {{"action", "devices"}})["devices"];
  for (const Json& d : listed) {
    if (d["name"] == kInterfaceName) chosen = d;
  }
  if (chosen.is_null()) throw std::runtime_error("the interface is not listed: " + listed.dump());
  const std::vector<pid_t> load = burnCpu(burners);
  const unsigned long xrunsBefore = device.xruns.load();
  request(engine, {{"action", "start"},
                   {"enable_hardware_audio", true},
                   {"device", chosen["id"]},
                   {"device_uid", chosen["uid"]},
                   {"input_channel", 0},
                   {"output_channels", {0}},
                   {"monitor_level", kMonitorLevel},
                   {"record", true}});
  const size_t startedAt = device.recorded.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(minutes * 60));
  const Json state = request(engine, {{"action", "status"}});
  request(engine, {{"action", "stop"}});
  const size_t stoppedAt = device.recorded.load();
  const unsigned long xruns = device.xruns.load() - xrunsBefore;
  for (const pid_t pid : load) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  engine.writeLine(R"({"id":99,"action":"shutdown"})");
  engine.waitExit();

  // The take's own account of the run.
  std::string takeComplete = "no take";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    if (entry.path().filename() == "take.json") {
      std::ifstream file(entry.path());
      const Json take = Json::parse(file, nullptr, false);
      takeComplete = take.value("complete", false) ? "complete" : "incomplete: " + take.value("error", std::string("?"));
    }
  }
  unsigned long callbacks = 0;
  long median = 0, p99 = 0;
  unsigned long longest = 0;
  if (FILE* file = std::fopen(report.c_str(), "r")) {
    if (std::fscanf(file, "%lu %ld %ld %lu", &callbacks, &median, &p99, &longest) != 4) callbacks = 0;
    std::fclose(file);
  }
  const double periodMicros = 1e6 * kPeriod / kRate;
  const size_t settle = startedAt + kRate;  // past the start and the first cue's crossfade
  std::printf("%s, %.1f min at %u Hz / %u frames (period %.0f µs), %d CPU-bound processes beside it:\n", condition,
              minutes, kRate, kPeriod, periodMicros, burners);
  std::printf("  xruns counted by the server: %lu; dropouts in the monitor: %d; take: %s; engine status: %s\n", xruns,
              dropouts(device.monitor, settle, std::min(stoppedAt, device.monitor.size())), takeComplete.c_str(),
              state.value("message", std::string("?")).c_str());
  std::printf("  engine callback: %lu calls, median %ld µs (%.1f %%), p99 %ld µs (%.1f %%, goal ≤ 25 %%), max %lu µs "
              "(%.1f %%)\n",
              callbacks, median, 100.0 * double(median) / periodMicros, p99, 100.0 * double(p99) / periodMicros,
              longest, 100.0 * double(longest) / periodMicros);
  std::printf("  pass-through:    median %ld µs, p99 %ld µs, max %lu µs\n", device.passThrough.quantile(0.5),
              device.passThrough.quantile(0.99), device.passThrough.longest.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 15.0;
  try {
    return run("idle", minutes, 0) | run("loaded", minutes, 2);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
