// "render" of the 4-second synthetic phrase end to end: request line in, WAV written, reply out.
// Reported as the ratio to real time, beside the channel's own cost ("status" round trip) and
// a 15-second Base64 clip for comparison.
#include "tone_bench_support.h"

#include <cmath>

using namespace tone_bench;

namespace {
// Base64 of 1,440,000 bytes (15 s) of a mono 16-bit tone.
std::string fifteenSecondClip() {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string raw(1'440'000, '\0');
  for (size_t i = 0; i < raw.size(); i += 2) {
    const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 110.0 * double(i / 2) / 48000.0));
    raw[i] = static_cast<char>(sample & 0xFF);
    raw[i + 1] = static_cast<char>((sample >> 8) & 0xFF);
  }
  std::string text;
  for (size_t i = 0; i < raw.size(); i += 3) {
    const uint32_t chunk = uint32_t(uint8_t(raw[i])) << 16 | uint32_t(uint8_t(raw[i + 1])) << 8 | uint8_t(raw[i + 2]);
    for (int shift : {18, 12, 6, 0}) text += alphabet[(chunk >> shift) & 63];
  }
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  ravo::testing::TemporaryFolder folder;
  ravo::testing::EngineProcess host(TONE_HOST_PATH, {folder.path() + "/session"});
  if (!host.readLine()) {
    std::fprintf(stderr, "no ready notice\n");
    return 1;
  }
  const double channel = statusMedian(host, 100);
  const std::string synthetic = R"({"action":"render","synthetic":true,"id":1})";
  const double first = timedExchange(host, synthetic);  // also computes the phrase, once per process
  std::vector<double> renders;
  for (int i = 0; i < rounds; ++i) renders.push_back(timedExchange(host, synthetic));
  const std::string clip = R"({"action":"render","rate":48000,"id":2,"pcm":")" + fifteenSecondClip() + "\"}";
  std::vector<double> clips;
  for (int i = 0; i < 5; ++i) clips.push_back(timedExchange(host, clip));
  host.writeLine(R"({"action":"shutdown"})");
  host.readLine();
  host.waitExit();

  const double middle = median(renders);
  std::printf("render of the 4 s synthetic phrase, %d rounds (request to reply, WAV written):\n", rounds);
  std::printf("  median %.1f ms = %.0fx real time   p90 %.1f ms   first in the process %.1f ms = %.0fx\n", middle,
              4000.0 / middle, percentile(renders, 0.9), first, 4000.0 / first);
  std::printf("  15 s Base64 clip: median %.1f ms = %.0fx real time\n", median(clips), 15000.0 / median(clips));
  std::printf("  reference: status round trip %.3f ms (%.2f%% of a render)\n", channel, 100.0 * channel / middle);
  std::printf("  target >= 50x real time: %s\n", 4000.0 / middle >= 50 ? "met" : "MISSED");
  return 0;
}
