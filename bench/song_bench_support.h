#pragma once
// Shared by the benchmarks that run the real song-engine program: a session prepared in it, and
// its memory as the kernel reports it in /proc.
#include "engine_process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace song_bench {

// A field of /proc/<pid>/status in kB ("VmHWM" the peak, "VmRSS" the resident size), 0 when absent.
inline long statusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = field + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Waits for the engine's first line, then prepares `session`; a refusal ends the benchmark.
inline void prepareOrExit(ravo::testing::EngineProcess& engine, const std::string& session) {
  engine.readLine();
  engine.writeLine(nlohmann::json{{"id", 1}, {"action", "prepare"}, {"session", session}}.dump());
  auto prepared = nlohmann::json::parse(engine.readLine(std::chrono::minutes(5)).value_or("{}"));
  if (prepared.value("ok", false) != true) {
    std::fprintf(stderr, "prepare failed: %s\n", prepared.dump().c_str());
    std::exit(1);
  }
}

// Sends one request (numbered here) and gives its result; a refusal throws with the reply.
inline nlohmann::json request(ravo::testing::EngineProcess& engine, nlohmann::json body) {
  static int id = 1;
  body["id"] = ++id;
  engine.writeLine(body.dump());
  auto reply = nlohmann::json::parse(engine.readLine(std::chrono::minutes(5)).value_or("{}"));
  if (reply.value("ok", false) != true) {
    throw std::runtime_error(body["action"].get<std::string>() + " failed: " + reply.dump());
  }
  return reply["result"];
}

}  // namespace song_bench
