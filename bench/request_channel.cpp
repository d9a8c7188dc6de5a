// Measures the song engine's request channel end to end: N "status" lines written to the real
// engine's standard input while the replies are read back. Prints requests per second for each N
// and the cost per request relative to the smallest N (flat means close to 1).
#include "engine_process.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using ravo::testing::EngineProcess;
using ravo::testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;

static double secondsFor(long requests) {
  TemporaryFolder folder;
  EngineProcess engine(SONG_ENGINE_PATH, {folder.path()});
  if (!engine.readLine()) {
    std::fprintf(stderr, "no ready notice\n");
    std::exit(1);
  }
  const std::string line = "{\"action\":\"status\",\"id\":1}\n";
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += line;

  auto start = Clock::now();
  std::thread writer([&] {
    for (long sent = 0; sent < requests; sent += 1000) engine.write(chunk);
  });
  long received = 0;
  while (received < requests) {
    if (!engine.readLine()) {
      std::fprintf(stderr, "reply missing after %ld of %ld\n", received, requests);
      std::exit(1);
    }
    ++received;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  engine.writeLine("{\"action\":\"shutdown\"}");
  engine.readLine();
  engine.waitExit();
  return seconds;
}

int main(int argc, char** argv) {
  long largest = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  std::printf("%12s %14s %14s %10s\n", "requests", "requests/s", "us/request", "vs 10k");
  double reference = 0;
  for (long n = 10'000; n <= largest; n *= 10) {
    double seconds = secondsFor(n);
    double perRequest = seconds / static_cast<double>(n);
    if (reference == 0) reference = perRequest;
    std::printf("%12ld %14.0f %14.2f %10.2f\n", n, static_cast<double>(n) / seconds, perRequest * 1e6,
                perRequest / reference);
  }
  return 0;
}
