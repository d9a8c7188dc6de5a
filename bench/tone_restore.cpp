// Verified restore of a just-saved tone, request line in to reply out, with the stand-in plug-in
// at its default readback delay. The floor is one 10 ms readback poll plus the channel's own
// cost, measured here as the median "status" round trip.
#include "tone_bench_support.h"

#include <nlohmann/json.hpp>

using namespace tone_bench;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  ravo::testing::TemporaryFolder folder;
  ravo::testing::EngineProcess host(TONE_HOST_PATH, {folder.path() + "/session"});
  auto notice = host.readLine();
  if (!notice) {
    std::fprintf(stderr, "no ready notice\n");
    return 1;
  }
  const auto report = nlohmann::json::parse(*notice)["result"];
  std::string gainAddress;
  for (const auto& record : report["exposed_controls"]) {
    if (record["name"] == "Headroom Hero Gain") gainAddress = record["address"];
  }

  timedExchange(host, R"({"action":"save","key":"bench","id":1})");
  const double channel = statusMedian(host, 200);

  std::vector<double> restores;
  for (int i = 0; i < rounds; ++i) {
    // Move away from the saved tone first (not timed), so every restore has something to undo.
    const double value = 0.1 + 0.8 * (i % 10) / 10.0;
    timedExchange(host, R"({"action":"parameter","id":2,"address":")" + gainAddress + R"(","value":)" +
                            std::to_string(value) + "}");
    restores.push_back(timedExchange(host, R"({"action":"restore","key":"bench","id":3})"));
  }
  host.writeLine(R"({"action":"shutdown"})");
  host.readLine();
  host.waitExit();

  const double floor = 10.0 + channel;
  const double middle = median(restores);
  std::printf("verified restore, %d rounds (reply to request, ms):\n", rounds);
  std::printf("  median %.2f   p90 %.2f   min %.2f   max %.2f\n", middle, percentile(restores, 0.9),
              percentile(restores, 0.0), percentile(restores, 1.0));
  std::printf("  reference: status round trip %.3f ms; floor = 10 ms poll + that = %.2f ms\n", channel, floor);
  std::printf("  median / floor = %.2f   target median <= 15 ms: %s\n", middle / floor, middle <= 15.0 ? "met" : "MISSED");
  return 0;
}
