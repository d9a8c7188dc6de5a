// The local service under load and on a whole song, in one run.
//
// 1. API latency: 50 clients each polling song/state and studio/voice every 100 ms (a page polls
//    at most every 250 ms while a song plays), plus the desktop application's heartbeat (four GETs
//    a second); p50/p99 of each path against the same requests from one idle client (target: p99
//    under 5 ms). Then the same 50 clients asking as fast as they can, for the throughput.
// 2. A 3-minute song from upload to finished take (upload, create, slow to 0.8, render) through
//    the service, against the sum of the engines' own times for the same work: track-prep at 1.0
//    and 0.8 and the song engine's prepare and render (target: the service adds under 10 %).
#include "engine_process.h"
#include "service_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The environment of this process, which runSeconds hands on to the programs it spawns.
extern char** environ;

using namespace ravo::service::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 50;
// The interval for one path. A client alternates two paths, so it sends a request every half
// interval.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kLoadTime = std::chrono::seconds(5);

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends each request only after the previous answer, over a kept-alive connection, so the times
// are those of a service with nothing else to do. Only answers with status 200 are timed, so the
// result can hold fewer than count values.
std::vector<double> timeRequests(const ServiceClient& service, const std::string& path, int count) {
  httplib::Client client("127.0.0.1", service.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"X-Session", service.token()}};
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto result = client.Get("/" + path, headers);
    if (result && result->status == 200) times.push_back(millisecondsSince(start));
  }
  return times;
}

// The index into times is that of the path in the array given to load. The count in requests
// covers only answers with status 200; other outcomes go to failures, and the heartbeat's calls
// appear in neither.
struct LoadResult {
  std::vector<double> times[2];
  long failures = 0;
  long requests = 0;
};

// 50 clients on their own keep-alive connections, each alternating the two paths, paced or not,
// with the desktop heartbeat beside them.
LoadResult load(const ServiceClient& service, const char* const paths[2], bool paced) {
  std::atomic<bool> running{true};
  // One vector for each client and path, at index c * 2 + which: client 3 writes to 6 and 7 only.
  // As no two threads share a vector and the outer one never grows, the clients need no lock.
  std::vector<std::vector<double>> times(kClients * 2);
  std::atomic<long> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", service.port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      const httplib::Headers headers{{"X-Session", service.token()}};
      // Pages open their connections one by one, not all in the same millisecond.
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * c));
      // Taken after the staggered start, so each client keeps its own offset, up to 98 ms for the
      // last one, through the paced run.
      auto next = Clock::now();
      for (int i = 0; running; ++i) {
        // Even clients begin with the first path and odd ones with the second, which spreads the
        // load over both from the start.
        const int which = (c + i) % 2;
        const auto start = Clock::now();
        auto result = client.Get(std::string("/") + paths[which], headers);
        if (result && result->status == 200) times[static_cast<size_t>(c * 2 + which)].push_back(millisecondsSince(start));
        else ++failures;
        if (paced) {
          // The schedule is absolute, so the time an answer takes does not stretch the interval:
          // after a 7 ms answer the client sleeps about 43 ms. A client that has fallen behind
          // does not sleep until it has caught up.
          next += kPollInterval / 2;
          std::this_thread::sleep_until(next);
        }
      }
    });
  }
  std::thread heartbeat([&] {
    const char* beat[] = {"song/state", "studio/voice", "companion/state", "voice"};
    while (running) {
      // The answers are dropped; these calls are here only as background load.
      for (const char* path : beat) service.get(path);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  std::this_thread::sleep_for(kLoadTime);
  // Each thread looks at the flag at the top of its loop, so a request under way is finished and
  // still counted. The heartbeat may first sleep out its second, which delays its join but not the
  // clients' figures.
  running = false;
  for (auto& t : clients) t.join();
  heartbeat.join();
  // The merge must come after the joins, because until then the clients may still be appending to
  // their vectors.
  LoadResult result;
  result.failures = failures;
  for (int which = 0; which < 2; ++which) {
    for (int c = 0; c < kClients; ++c) {
      const auto& mine = times[static_cast<size_t>(c * 2 + which)];
      result.times[which].insert(result.times[which].end(), mine.begin(), mine.end());
    }
    result.requests += static_cast<long>(result.times[which].size());
  }
  return result;
}

// Measures the idle service first, as the baseline that the loaded p99 is divided by, then runs
// the paced load and last the unpaced one. The paced run makes about 20 requests a second per
// client, 1,000 in all, or some 2,500 for each path in five seconds.
void latencyUnderLoad(const ServiceClient& service) {
  const char* const paths[2] = {"song/state", "studio/voice"};
  std::printf("API latency\n");
  double idleP99[2];
  for (int which = 0; which < 2; ++which) {
    auto idle = timeRequests(service, paths[which], 2000);
    idleP99[which] = percentile(idle, 0.99);
    std::printf("  %-13s 1 idle client:  p50 %.3f ms  p99 %.3f ms\n", paths[which], percentile(idle, 0.5), idleP99[which]);
  }
  const LoadResult paced = load(service, paths, true);
  std::printf("  %d clients each polling every %lld ms, plus the heartbeat, %lld s:\n", kClients,
              static_cast<long long>(kPollInterval.count()), static_cast<long long>(kLoadTime.count()));
  for (int which = 0; which < 2; ++which) {
    const double p99 = percentile(paced.times[which], 0.99);
    std::printf("  %-13s %6zu requests  p50 %.3f ms  p99 %.3f ms  max %.3f ms  p99 / idle p99 %.2f  (target p99 < 5 ms)\n",
                paths[which], paced.times[which].size(), percentile(paced.times[which], 0.5), p99,
                percentile(paced.times[which], 1.0), p99 / idleP99[which]);
  }
  const LoadResult flat = load(service, paths, false);
  // The throughput counts both paths, while the p99 is that of the first path only. The failed
  // count adds up the paced and the unpaced run.
  std::printf("  the same clients asking as fast as they can: %.0f requests/s, p99 %.3f ms, %ld failed\n",
              static_cast<double>(flat.requests) / static_cast<double>(kLoadTime.count()), percentile(flat.times[0], 0.99),
              paced.failures + flat.failures);
}

// Times a program from just before its spawn until waitpid has collected it, so process start-up
// is included. The first element must be a path, because posix_spawn does not search PATH.
double runSeconds(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  // The pointers borrow the strings in command, which outlive the call; the list must end with a
  // null pointer.
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Discards the child's standard output so that it does not mix with the report; its error output
  // still shows.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return millisecondsSince(start) / 1000;
}

// Each step through the service waits for its job, because the next one needs the outcome: create
// needs the upload's name, and the speed change and the render need the song's id. The engines are
// then run one by one on the same material, and their summed time is the yardstick.
void wholeSong(const ServiceClient& service, const std::filesystem::path& data, const std::filesystem::path& scratch) {
  std::printf("A 3-minute song from upload to finished take\n");
  const std::string wav = sineWav(180.0, 44100, 110, 6000, 2);
  const auto start = Clock::now();
  const std::string upload = service.upload("song.wav", wav, 4 * 1024 * 1024);
  const double uploadSeconds = millisecondsSince(start) / 1000;
  Json job = service.waitJob("song/state", service.post("songs/create", {{"name", "Three minutes"}, {"bpm", 120}, {"backing", upload}}));
  const std::string id = job["result"]["song"]["id"];
  service.waitJob("song/state", service.post("songs/settings", {{"song", id}, {"speed", 0.8}}));
  job = service.waitJob("song/state", service.post("songs/render", {{"song", id}}), std::chrono::minutes(10));
  // Spans everything since the upload began, including the waits between jobs.
  const double throughService = millisecondsSince(start) / 1000;
  if (job["state"] != "completed") {
    std::printf("  the render failed: %s\n", job.dump().c_str());
    return;
  }

  // The engines alone, on the same files.
  const std::string bin = RAVO_BIN_DIR;
  const auto source = scratch / "song.wav";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // track-prep opens it. Writing it is not part of any timing.
  std::ofstream(source, std::ios::binary) << wav;
  const double prepFull = runSeconds({bin + "/track-prep", source.string(), (scratch / "full.wav").string(), "1.0"});
  const double prepSlow = runSeconds({bin + "/track-prep", source.string(), (scratch / "slow.wav").string(), "0.8"});
  const auto engineStart = Clock::now();
  {
    // Opens the song folder the service has just filled and uses the id it gave, so the engine
    // prepares and renders the same song.
    ravo::testing::EngineProcess engine(bin + "/song-engine", {(data / "songs").string()});
    // Three reads match the start-up line and the two replies, in that order. Dropping one would
    // let the clock stop before the render is done.
    engine.readLine();
    engine.writeLine(Json{{"id", 1}, {"action", "prepare"}, {"session", id}}.dump());
    engine.readLine(std::chrono::minutes(5));
    engine.writeLine(Json{{"id", 2}, {"action", "render"}}.dump());
    engine.readLine(std::chrono::minutes(10));
  }
  // The block above has already destroyed the engine object, so this time runs from launch to the
  // end of its destructor.
  const double songEngine = millisecondsSince(engineStart) / 1000;
  const double engines = prepFull + prepSlow + songEngine;
  std::printf("  engines alone: track-prep 1.0 %.2f s + track-prep 0.8 %.2f s + song-engine %.2f s = %.2f s\n", prepFull,
              prepSlow, songEngine, engines);
  std::printf("  through the service: %.2f s (of which the upload of %.1f MB %.2f s)\n", throughService,
              static_cast<double>(wav.size()) / 1e6, uploadSeconds);
  // With engines at 20 s and the service at 21 s this prints 1.050, an extra cost of 5 %.
  std::printf("  ratio service / engines: %.3f (target < 1.10)\n", throughService / engines);
}

}  // namespace

int main() {
  // Declared before the service, so it is destroyed after it and the folder exists for as long as
  // the process uses it.
  ScratchFolder scratch;
  ServiceProcess service(ServiceProcess::desktopArguments(scratch.path() / "ready.json", scratch.path() / "data", getpid()));
  auto ready = service.waitReady(scratch.path() / "ready.json");
  if (!ready || !ready->contains("url")) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  // Built from the notice the service wrote once it was up, so it cannot be made before waitReady
  // has returned.
  const ServiceClient client(*ready);
  latencyUnderLoad(client);
  wholeSong(client, scratch.path() / "data", scratch.path());
  // The request has to come before waitExit, which waits for the process to end.
  client.post("app/shutdown");
  service.waitExit();
  return 0;
}
