#pragma once
// Builds of the plug-in that differ in one behaviour, for testing hosts against plug-ins that
// misbehave. Each build file picks one by number at compile time (KELVO_VARIANT); the normal
// plug-in is `standard`.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvo {

enum class VariantId : int {
  standard = 0,
  nextVersion = 1,           // reports version 65,793
  withoutSpringReverbMix = 2,
  withoutAmpType = 3,
  stateIgnoresTwo = 4,       // two parameters are left out when a full state is applied
  gainWritesIgnored = 5,     // host writes to "Headroom Hero Gain" never take effect
  sevenStuck = 6,            // seven parameters ignore both full state and host writes
  silent = 7,                // renders silence
  withoutFullState = 8,
  withoutParameterTree = 9,
};

inline constexpr uint32_t kStandardVersion = 65792;  // 1.1.0

struct Variant {
  uint32_t version = kStandardVersion;
  std::vector<std::string_view> omitted;        // left out of the parameter list
  std::vector<std::string_view> stateIgnores;   // not taken from an applied full state
  std::vector<std::string_view> writesIgnored;  // host writes have no effect
  bool silent = false;
  bool hasFullState = true;
  bool hasParameterTree = true;

  static Variant of(VariantId id);
};

}  // namespace kelvo
