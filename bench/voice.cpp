// Spoken commands: the latency from the end of the spoken command to the recognised command, and
// the recognizer's CPU while it listens, as a fraction of one core (its CPU time against the
// real time of the audio it was fed, in the same run). Audio is fed in 20 ms capture blocks.
#include "ravo/voice/command_recognizer.h"
#include "spoken_audio.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace ravo::voice;
using namespace ravo::voice::testing;

namespace {

constexpr size_t kBlock = 320;                    // samples: one 20 ms capture block at 16 kHz
constexpr double kSecondsPerSample = 1.0 / 16000;
constexpr double kLatencyGoal = 0.300;            // s
constexpr double kCpuGoal = 0.10;                 // of one core

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main() {
  const CommandVocabulary vocabulary{"Riff", {"Clean", "Crunch"}};
  const char* commands[] = {"Riff, next tone",  "Riff, previous tone", "Riff, tone three",     "Riff, tone twelve",
                            "Riff, tone seven", "Riff, clean",         "Riff, stop listening", "Riff, who are you"};
  const std::pair<const char*, int> speakers[] = {{"en-us", 140}, {"en-us", 175}, {"en-gb", 140}, {"en-gb", 175}};
  const Samples guitar = playGuitar(60, kSpeechRms / 4);

  // Latency: each command over its own stretch of guitar, fed block by block as captured. Faster
  // than real time, so a block is decoded as soon as it arrives: the delay is the audio between
  // the end of the words and the block that yields the command, plus that block's decoding time.
  std::vector<double> latencies;
  size_t phrases = 0;
  auto recognizer = CommandRecognizer::create({}, vocabulary);
  if (!recognizer) return 1;
  const size_t lead = 16000;
  const size_t segment = 4 * 16000 + lead;
  for (const auto& [voice, rate] : speakers) {
    for (const char* text : commands) {
      const Samples words = speak(text, voice, rate);
      const size_t offset = (phrases * segment) % (guitar.size() - segment);
      const Samples bed(guitar.begin() + static_cast<std::ptrdiff_t>(offset),
                        guitar.begin() + static_cast<std::ptrdiff_t>(offset + segment));
      const Samples stream = mix(bed, words, lead);
      const size_t wordsEnd = lead + endOfSound(words);
      const std::string expected = std::string(text).substr(std::string(text).find(", ") + 2);
      ++phrases;
      bool answered = false;
      for (size_t start = 0; start < stream.size(); start += kBlock) {
        const size_t count = std::min(kBlock, stream.size() - start);
        const double before = wallSeconds();
        recognizer->feed(stream.data() + start, count);
        const double decoding = wallSeconds() - before;
        // The first command after the words counts when it is the one said.
        while (auto command = recognizer->takeCommand()) {
          if (answered || start + count < wordsEnd) continue;
          answered = true;
          if (command->heard == expected) {
            latencies.push_back(double(start + count - wordsEnd) * kSecondsPerSample + decoding);
          }
        }
      }
    }
  }

  // CPU while listening: a minute of guitar with talk over it, no command.
  const char* talk[] = {"I think we should try the chorus again", "That solo was way too fast for me",
                        "Let's take a short break and get some water", "Next week we record the whole song"};
  Samples listening = guitar;
  for (size_t i = 0; i < std::size(talk); ++i) listening = mix(listening, speak(talk[i], "en-us", 160), (i * 15 + 3) * 16000);
  auto listener = CommandRecognizer::create({}, vocabulary);
  if (!listener) return 1;
  const double cpuBefore = threadSeconds();
  for (size_t start = 0; start < listening.size(); start += kBlock) {
    listener->feed(listening.data() + start, std::min(kBlock, listening.size() - start));
    while (listener->takeCommand()) {
    }
  }
  const double cpu = threadSeconds() - cpuBefore;
  const double audio = double(listening.size()) * kSecondsPerSample;

  const double latency = median(latencies);
  std::printf("spoken commands, %zu phrases (4 voices/rates, guitar 12 dB under the voice):\n", phrases);
  std::printf("  recognised correctly %zu; median latency from end of words to command %.0f ms (min %.0f, max %.0f)\n",
              latencies.size(), latency * 1000,
              latencies.empty() ? 0.0 : *std::min_element(latencies.begin(), latencies.end()) * 1000,
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()) * 1000);
  std::printf("  target < %.0f ms: %s\n", kLatencyGoal * 1000, latency < kLatencyGoal ? "met" : "MISSED");
  std::printf("listening: %.2f s CPU for %.1f s of audio = %.1f%% of one core\n", cpu, audio, 100 * cpu / audio);
  std::printf("  target < %.0f%%: %s\n", kCpuGoal * 100, cpu / audio < kCpuGoal ? "met" : "MISSED");
  return 0;
}
