#pragma once
// Shared helpers of the plug-in tests: opening a build of the plug-in by file name, finding
// parameters by display name, waiting for written values to read back, and test signals.
#include "component_file.h"
#include "offline_render.h"

#include "ravo/platform/audio_unit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

inline constexpr uint32_t kStandardVersion = 65792;
inline constexpr float kReadbackTolerance = 1e-5f;
inline constexpr const char* kStandardFile = KELVO_COMPONENT_FILE;

inline std::string testComponentPath(const std::string& fileName) {
  return std::string(KELVO_TEST_COMPONENTS_DIR) + "/" + fileName;
}

// A new instance of the build in `path`; fails the test when there is none.
inline std::unique_ptr<ravo::platform::AudioUnit> makeUnit(const std::string& path) {
  ComponentFile file = openComponent(path);
  EXPECT_TRUE(file) << path << ": " << file.error;
  if (!file) return nullptr;
  auto unit = file.create();
  EXPECT_NE(unit, nullptr) << path;
  return unit;
}

inline ravo::platform::Parameter* findParameter(const ravo::platform::AudioUnit& unit, const std::string& name) {
  const auto* tree = unit.parameterTree();
  if (tree == nullptr) return nullptr;
  for (auto* parameter : *tree) {
    if (parameter->displayName() == name) return parameter;
  }
  return nullptr;
}

// Polls every millisecond until `parameter` reads `expected`, for at most `limit`.
inline bool readsBack(const ravo::platform::Parameter& parameter, float expected,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(100)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (std::abs(parameter.value() - expected) < kReadbackTolerance) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::abs(parameter.value() - expected) < kReadbackTolerance;
}

// Writes by display name; the test fails when the name is unknown.
inline void set(ravo::platform::AudioUnit& unit, const std::string& name, float value) {
  auto* parameter = findParameter(unit, name);
  ASSERT_NE(parameter, nullptr) << name;
  parameter->setValue(value);
}

// Every section switch of the plug-in, in signal order.
inline const std::vector<std::string>& sectionSwitches() {
  static const std::vector<std::string> names = {
      "Gate Active",        "Pre FX Section Active",  "Justa Boost Active",      "Halfman OD Active",
      "Tealbreaker Active", "Antelope Filter Active", "EQ & Comp Section Active", "Amp Section Active",
      "Cab Section Active", "Post FX Section Active", "Harmonic Tremolo Active", "Doubler Active",
      "Millipede Delay Active", "Gravity Tank Section Active", "Spring Reverb Active"};
  return names;
}

// ------------------------------------------------------------------ signals and measures

std::vector<float> sine(double hz, float amplitude, size_t frames);
std::vector<float> noise(float amplitude, size_t frames, unsigned seed = 1);
std::vector<float> silence(size_t frames);
std::vector<float> concat(const std::vector<float>& a, const std::vector<float>& b);

double rms(const std::vector<float>& x, size_t begin = 0, size_t end = SIZE_MAX);
double peak(const std::vector<float>& x, size_t begin = 0, size_t end = SIZE_MAX);
bool allFinite(const Stereo& x);
// Amplitude of the `hz` component over [begin, end) (Goertzel).
double toneAmplitude(const std::vector<float>& x, double hz, size_t begin, size_t end);
// Energy below `lowHz` against energy above `highHz`, by one-pole splits (a balance figure).
double lowToHighRatio(const std::vector<float>& x, double lowHz, double highHz, size_t begin);

// A case's label as a test name: letters and digits kept, every other run of characters one "_".
inline std::string testNameOf(const std::string& label) {
  std::string name;
  for (char c : label) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace kelvo::testing
