#pragma once
// How the application was asked to run: normally, or as one of the three smoke tests, each of
// which names the file that receives its result. The mode is read once at start and never changes.
//
// Pure; called once on the main thread at start.
#include "ravo/desktop/service_arguments.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ravo::desktop {

inline constexpr const char* kStudioSmokeFlag = "--smoke-test";
inline constexpr const char* kCompanionSmokeFlag = "--companion-smoke-test";
inline constexpr const char* kReadOnlyCompanionSmokeFlag = "--companion-readonly-smoke-test";

struct StartMode {
  std::optional<std::filesystem::path> smoke;  // the result file; present exactly in the smoke modes
  bool companionSmoke = false;
  bool companionReadOnly = false;

  ServiceLaunchMode mode() const;
  bool isSmoke() const { return smoke.has_value(); }
  // The window comes forward at start only in the normal mode; smoke tests run off screen.
  bool showsWindowAtStart() const { return !isSmoke(); }
};

// Scans the arguments after the program name. Each flag counts only at its first occurrence and
// only when another argument follows it, which is then the result file's path (a relative path is
// taken inside `workingFolder`). The flags are applied in the order of the constants above, so when
// several are given the path of the last of them in that order wins.
StartMode scanCommandLine(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder);

}  // namespace ravo::desktop
