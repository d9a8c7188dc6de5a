// A long live run of the real song-engine program on a private JACK server at 48 kHz with
// 64-frame periods: four tone slots switching on cues every five seconds, a take recorded, on an
// idle machine and again beside two CPU-bound processes. Reported for each: how long the run
// played (a dropped period marks the take and ends the run, so a run that ends early ends at its
// first gap), xruns the server counted, breaks found in the monitor stream while the run played
// (the backing is a steady sine, so any replayed or missing period shows as a break in it), what
// the take said, and the share of the period the engine's process callback took (median, p99, max;
// timed by the real-time guard, which also counts allocations and locks there) beside a
// pass-through client in the same server; then the xruns the same server gives with no engine in
// it. Usage: bench-live-soak [minutes per condition, default 15] [control: only the run without
// the engine].
#include "engine_process.h"
#include "jack_bench_clients.h"
#include "jack_test_server.h"
#include "session_fixture.h"
#include "song_bench_support.h"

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
#include <filesystem>
#include <fstream>
#include <map>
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
// A song lasts at most ten minutes, so a long run loops one minute of it; the sine fits the
// minute a whole number of times, so the backing runs on unbroken across the wrap.
constexpr int64_t kLoopFrames = 60 * kRate;
// The longest one run is asked to play, within the ten minutes a song may last.
constexpr double kLongestRunSeconds = 9 * 60;
constexpr int kSlots = 4;
// A break in a steady sine leaves a second difference far above what rounding leaves.
constexpr float kBreakThreshold = 0.01f;

// The audio interface: silent guitar in, the monitor recorded, the server's xruns counted.
struct Interface {
  jack_client_t* client = nullptr;
  jack_port_t* capture = nullptr;
  jack_port_t* playback = nullptr;
  std::vector<float> monitor;
  std::atomic<size_t> recorded{0};
  std::atomic<unsigned long> xruns{0};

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
  static int onXrun(void* argument) {
    static_cast<Interface*>(argument)->xruns.fetch_add(1);
    return 0;
  }

  bool open(size_t frames) {
    monitor.assign(frames, 0.0f);
    client = jack_client_open(kInterfaceName, JackNoStartServer, nullptr);
    if (client == nullptr) return false;
    const auto physical = static_cast<unsigned long>(JackPortIsPhysical);
    capture = jack_port_register(client, "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | physical, 0);
    playback = jack_port_register(client, "playback_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | physical, 0);
    return capture && playback && jack_set_process_callback(client, &process, this) == 0 &&
           jack_set_xrun_callback(client, &onXrun, this) == 0 && jack_activate(client) == 0;
  }
  ~Interface() {
    if (client) jack_client_close(client);
  }
};

// The real-time guard's report: one "key value" per line.
std::map<std::string, long> guardReport(const std::string& path) {
  std::map<std::string, long> values;
  std::ifstream in(path);
  std::string key;
  long value = 0;
  while (in >> key >> value) values[key] = value;
  return values;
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

// One start of the song: from its start until its time was up or it ended by itself.
struct Segment {
  size_t from = 0, to = 0;  // the monitor frames it played
  double seconds = 0;
  unsigned long xruns = 0;
  bool complete = false;
  std::string error;
};

// Breaks in the monitor while a segment played: past its first second (the start and the first
// cue's crossfade) and up to a period before its last sound (a run that ends falls silent).
int breaksIn(const std::vector<float>& monitor, const Segment& segment) {
  const size_t settle = segment.from + kRate;
  size_t heardUntil = std::min(segment.to, monitor.size());
  while (heardUntil > settle && std::fabs(monitor[heardUntil - 1]) < 1e-3f) --heardUntil;
  heardUntil = heardUntil > settle + kPeriod ? heardUntil - kPeriod : settle;
  return dropouts(monitor, settle, heardUntil);
}

int run(const char* condition, double minutes, int burners) {
  platform::testing::PrivateJackServer server;
  if (!server.start(kRate, kPeriod)) throw std::runtime_error("jackd did not start");
  const auto planned = std::chrono::duration<double>(minutes * 60);
  Interface device;
  live_bench::PassThrough floor;
  // Room for the whole time and the prepares between the runs.
  if (!device.open(size_t((minutes * 60 + 60) * kRate)) ||
      !floor.open("Pass Through", std::string(kInterfaceName) + ":capture_1", "")) {
    throw std::runtime_error("the interface clients did not start");
  }

  TemporaryFolder root;
  SessionSpec spec;
  spec.frames = kLoopFrames + kRate;
  spec.dryFrames = spec.frames;  // replaced by the live guitar, but a song carries both
  spec.backing = [](int64_t frame, int) {
    return kBackingLevel * float(std::sin(2 * std::numbers::pi * kToneHz * double(frame) / kRate));
  };
  Json cues = Json::array();
  for (int64_t frame = 0, slot = 0; frame < kLoopFrames; frame += kCueFrames, slot = (slot + 1) % kSlots) {
    cues.push_back({{"frame", frame}, {"slot", slot}});
  }
  spec.plan = Json{{"schema", 1}, {"tone_count", kSlots}, {"cues", cues}};
  spec.tones = std::vector<SnapshotEdits>(kSlots);
  const std::string session = makeSession(root.path(), spec);

  const std::string report = root.path() + "/realtime-guard.txt";
  setenv("LD_PRELOAD", REALTIME_GUARD_PATH, 1);
  setenv("RAVO_REALTIME_GUARD_REPORT", report.c_str(), 1);
  EngineProcess engine(SONG_ENGINE_PATH, {root.path()});
  unsetenv("LD_PRELOAD");
  unsetenv("RAVO_REALTIME_GUARD_REPORT");
  engine.readLine();
  Json chosen;
  song_bench::request(engine, {{"action", "prepare"}, {"session", session}});
  const Json listed = song_bench::request(engine, {{"action", "devices"}})["devices"];
  for (const Json& d : listed) {
    if (d["name"] == kInterfaceName) chosen = d;
  }
  if (chosen.is_null()) throw std::runtime_error("the interface is not listed: " + listed.dump());

  // A song plays at most ten minutes, and a dropped period marks the take and ends the run: the
  // time is covered by as many runs as it takes, each prepared afresh.
  const std::vector<pid_t> load = burnCpu(burners);
  std::vector<Segment> segments;
  double played = 0;
  while (played < planned.count()) {
    if (!segments.empty()) song_bench::request(engine, {{"action", "prepare"}, {"session", session}});
    const double wanted = std::min(planned.count() - played, kLongestRunSeconds);
    const auto passes = static_cast<int64_t>(std::ceil(wanted * kRate / double(kLoopFrames)));
    Segment segment;
    const unsigned long xrunsBefore = device.xruns.load();
    song_bench::request(engine, {{"action", "start"},
                                 {"enable_hardware_audio", true},
                                 {"device", chosen["id"]},
                                 {"device_uid", chosen["uid"]},
                                 {"input_channel", 0},
                                 {"output_channels", {0}},
                                 {"monitor_level", kMonitorLevel},
                                 {"loop", {{"start", 0}, {"end", kLoopFrames}, {"repeats", passes}}},
                                 {"record", true}});
    segment.from = device.recorded.load();
    const auto started = std::chrono::steady_clock::now();
    Json state;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      state = song_bench::request(engine, {{"action", "status"}});
    } while (state.value("hardware_audio_started", false) &&
             std::chrono::steady_clock::now() - started < std::chrono::duration<double>(wanted));
    segment.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    segment.to = device.recorded.load();
    segment.xruns = device.xruns.load() - xrunsBefore;
    if (state.value("hardware_audio_started", false)) {
      song_bench::request(engine, {{"action", "stop"}});
      state = song_bench::request(engine, {{"action", "status"}});
    }
    const Json take = state.value("take", Json::object());
    segment.complete = take.value("complete", false);
    segment.error = take.value("error", Json()).is_string() ? take["error"].get<std::string>() : "";
    played += segment.seconds;
    segments.push_back(segment);
  }
  engine.writeLine(R"({"id":99,"action":"shutdown"})");
  engine.waitExit();
  for (const pid_t pid : load) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  unsigned long xruns = 0;
  int breaks = 0, incomplete = 0, unaccounted = 0;
  for (const Segment& segment : segments) {
    const int found = breaksIn(device.monitor, segment);
    xruns += segment.xruns;
    breaks += found;
    incomplete += segment.complete ? 0 : 1;
    // A break the take did not account for is a failure reported as success.
    if (found > 0 && segment.complete) ++unaccounted;
  }
  std::map<std::string, long> guard = guardReport(report);
  const double periodMicros = 1e6 * kPeriod / kRate;
  const auto share = [periodMicros](long micros) { return 100.0 * double(micros) / periodMicros; };
  std::printf("%s, %d CPU-bound processes beside it, %u Hz / %u frames (period %.0f µs):\n", condition, burners,
              kRate, kPeriod, periodMicros);
  std::printf("  played %.1f min in %zu runs; xruns counted by the server: %lu; breaks in the monitor: %d; takes "
              "marked incomplete: %d; breaks in takes marked complete: %d\n",
              played / 60, segments.size(), xruns, breaks, incomplete, unaccounted);
  for (const Segment& segment : segments) {
    if (!segment.complete) std::printf("    a run ended after %.1f s: %s\n", segment.seconds, segment.error.c_str());
  }
  std::printf("  engine callback: %ld calls, median %ld µs (%.1f %%), p99 %ld µs (%.1f %%, goal ≤ 25 %%), max %ld µs "
              "(%.1f %%); allocations %ld, locks %ld\n",
              guard["callbacks"], guard["median_us"], share(guard["median_us"]), guard["p99_us"], share(guard["p99_us"]),
              guard["longest_us"], share(guard["longest_us"]), guard["allocations"], guard["locks"]);
  std::printf("  pass-through:    median %ld µs, p99 %ld µs, max %lu µs\n", floor.durations().quantile(0.5),
              floor.durations().quantile(0.99), floor.durations().longest.load());
  return 0;
}

// The same server and clients for the same time without the engine: the xruns the machine
// gives by itself, against which the engine's are judged.
int control(double minutes) {
  platform::testing::PrivateJackServer server;
  if (!server.start(kRate, kPeriod)) throw std::runtime_error("jackd did not start");
  Interface device;
  live_bench::PassThrough floor;
  if (!device.open(size_t(kRate)) || !floor.open("Pass Through", std::string(kInterfaceName) + ":capture_1", "")) {
    throw std::runtime_error("the interface clients did not start");
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(minutes * 60));
  std::printf("control without the engine, %.1f min at %u Hz / %u frames: xruns counted by the server: %lu; "
              "pass-through median %ld µs, p99 %ld µs, max %lu µs\n",
              minutes, kRate, kPeriod, device.xruns.load(), floor.durations().quantile(0.5),
              floor.durations().quantile(0.99), floor.durations().longest.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 15.0;
  try {
    // `control` alone: the machine's own xruns, with no engine in the server.
    if (argc > 2 && std::string(argv[2]) == "control") return control(minutes);
    return run("idle", minutes, 0) | run("loaded", minutes, 2) | control(minutes);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
