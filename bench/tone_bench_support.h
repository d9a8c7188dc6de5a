#pragma once
// Shared by the tone host benchmarks: a running tone host and timing of request/reply pairs.
#include "engine_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tone_bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends one line and waits for its reply; the time from writing to reading, in milliseconds.
inline double timedExchange(ravo::testing::EngineProcess& host, const std::string& line, std::string* reply = nullptr) {
  const auto start = Clock::now();
  if (!host.writeLine(line)) {
    std::fprintf(stderr, "the tone host stopped reading\n");
    std::exit(1);
  }
  auto answer = host.readLine(std::chrono::milliseconds(60'000));
  const double elapsed = millisecondsSince(start);
  if (!answer || answer->find("\"ok\":true") == std::string::npos) {
    std::fprintf(stderr, "request failed: %s -> %s\n", line.substr(0, 120).c_str(), answer.value_or("(none)").c_str());
    std::exit(1);
  }
  if (reply) *reply = *answer;
  return elapsed;
}

inline double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The cost of the channel alone: "status" round trips.
inline double statusMedian(ravo::testing::EngineProcess& host, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) times.push_back(timedExchange(host, R"({"action":"status","id":1})"));
  return median(times);
}

}  // namespace tone_bench
