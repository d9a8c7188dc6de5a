// How fast one Kelvo Drissel X instance renders with every section switched on, in the
// 512-frame blocks of offline rendering. Prints frames per second and the ratio to real time
// (48,000 frames per second); the target is at least 100 times real time.
#include "component_file.h"
#include "offline_render.h"

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {
constexpr double kRealTime = 48000.0;
constexpr double kTarget = 100.0;
constexpr const char* kEverySectionOn[] = {
    "Gate Active",          "Pre FX Section Active",  "Justa Boost Active",       "Halfman OD Active",
    "Tealbreaker Active",   "Antelope Filter Active", "EQ & Comp Section Active", "Amp Section Active",
    "Cab Section Active",   "Post FX Section Active", "Harmonic Tremolo Active",  "Doubler Active",
    "Millipede Delay Active", "Gravity Tank Section Active", "Spring Reverb Active",
};

// A plucked-string-like test signal: decaying partials plus a little noise, one note a second.
kelvo::testing::Stereo guitarLikeSignal(size_t frames) {
  std::vector<float> mono(frames);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i % 48000) / kRealTime;
    const double envelope = std::exp(-3.0 * t);
    double value = 0;
    for (int partial = 1; partial <= 6; ++partial) value += std::sin(2 * M_PI * 110.0 * partial * t) / partial;
    mono[i] = static_cast<float>(0.3 * envelope * value) + noise(random);
  }
  return kelvo::testing::Stereo::both(std::move(mono));
}
double processorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}
}  // namespace

int main() {
  auto file = kelvo::testing::openComponent(KELVO_COMPONENT_FILE);
  if (!file) {
    std::fprintf(stderr, "cannot open %s: %s\n", KELVO_COMPONENT_FILE, file.error.c_str());
    return 1;
  }
  auto unit = file.create();
  if (!unit || !unit->parameterTree()) {
    std::fprintf(stderr, "the component made no usable instance\n");
    return 1;
  }
  for (auto* parameter : *unit->parameterTree()) {
    for (const char* name : kEverySectionOn) {
      if (parameter->displayName() == name) parameter->setValue(1.0f);
    }
  }
  kelvo::testing::OfflineRender render(*unit, 512);
  if (!render.error().empty()) {
    std::fprintf(stderr, "%s\n", render.error().c_str());
    return 1;
  }
  const auto input = guitarLikeSignal(48000 * 10);
  kelvo::testing::Stereo output(input.frames());
  render.processInto(input, output);  // warm-up: caches, page faults, every glide settled

  size_t frames = 0;
  const double cpuStart = processorSeconds();
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    render.processInto(input, output);
    frames += input.frames();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 3.0);
  if (render.lastStatus() != 0) {
    std::fprintf(stderr, "render failed with status %d\n", render.lastStatus());
    return 1;
  }
  const double cpuSeconds = processorSeconds() - cpuStart;
  const double framesPerSecond = double(frames) / seconds;
  const double ratio = framesPerSecond / kRealTime;
  std::printf("kelvo-drissel-x, every section on, 512-frame blocks: %.0f frames/s = %.1fx real time "
              "(target %.0fx: %s)\n",
              framesPerSecond, ratio, kTarget, ratio >= kTarget ? "met" : "MISSED");
  // On a busy machine the wall-clock figure drops with the share of the processor this
  // program got; the figure per processor-second shows the plug-in's own cost.
  std::printf("  processor share %.0f%%, %.1fx real time per processor-second\n", 100.0 * cpuSeconds / seconds,
              double(frames) / cpuSeconds / kRealTime);
  return 0;
}
