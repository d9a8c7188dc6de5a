/*
 * Reads the smoke test flags from the command line and turns them into a launch mode. Without one
 * of these flags, each followed by a value, smoke stays empty and the mode is normal.
 */
#include "ravo/desktop/start_mode.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace ravo::desktop {

namespace {
// The argument after the first occurrence of `flag`, when there is one.
std::optional<std::string> valueOfFlag(const std::vector<std::string>& arguments, std::string_view flag) {
  const auto found = std::find(arguments.begin(), arguments.end(), flag);
  // A flag at the very end has no value and counts as absent. The value is not inspected, so even
  // another flag would be taken as the path.
  if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
  return *std::next(found);
}
}  // namespace

ServiceLaunchMode StartMode::mode() const {
  if (!smoke) return ServiceLaunchMode::normal;
  // Must come before the companionSmoke test, because the read-only flag sets both fields.
  if (companionReadOnly) return ServiceLaunchMode::readOnlyCompanionSmoke;
  if (companionSmoke) return ServiceLaunchMode::companionSmoke;
  return ServiceLaunchMode::studioSmoke;
}

StartMode scanCommandLine(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) {
  StartMode start;
  // A relative path lands under the working folder; an absolute one replaces it, as path joining
  // does.
  const auto resultFile = [&](const std::string& path) { return workingFolder / std::filesystem::path(path); };
  if (const auto path = valueOfFlag(arguments, kStudioSmokeFlag)) {
    start.smoke = resultFile(*path);
  }
  if (const auto path = valueOfFlag(arguments, kCompanionSmokeFlag)) {
    start.smoke = resultFile(*path);
    start.companionSmoke = true;
  }
  if (const auto path = valueOfFlag(arguments, kReadOnlyCompanionSmokeFlag)) {
    start.smoke = resultFile(*path);
    start.companionSmoke = true;
    start.companionReadOnly = true;
  }
  return start;
}

}  // namespace ravo::desktop
