/*
 * Finds the per-user data and configuration folders from the environment. The variables are read
 * once into UserFolders, and the lookups work on that value alone, so they can be called with
 * made-up folders.
 */
#include "ravo/desktop/user_folders.h"

#include <cstdlib>

namespace ravo::desktop {

namespace {
std::string environment(const char* name) {
  // getenv returns null for an unset variable; unset and empty are treated alike from here on.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool isAbsolute(const std::string& folder) { return !folder.empty() && folder.front() == '/'; }

// `xdgHome`/RavoTone when it is absolute, else `fallback` (relative to the home folder)/RavoTone.
std::optional<std::filesystem::path> appFolder(const std::string& xdgHome, const std::string& home,
                                               const std::filesystem::path& fallback) {
  // A relative XDG path is ignored, not resolved.
  if (isAbsolute(xdgHome)) return std::filesystem::path(xdgHome) / kAppFolderName;
  // With no absolute path to build on there is no answer, and the caller has to handle nullopt.
  if (!isAbsolute(home)) return std::nullopt;
  return std::filesystem::path(home) / fallback / kAppFolderName;
}
}  // namespace

UserFolders UserFolders::fromEnvironment() {
  return {environment("HOME"), environment("XDG_DATA_HOME"), environment("XDG_CONFIG_HOME")};
}

std::optional<std::filesystem::path> userDataFolder(const UserFolders& folders) {
  return appFolder(folders.xdgDataHome, folders.home, std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> userConfigFolder(const UserFolders& folders) {
  return appFolder(folders.xdgConfigHome, folders.home, ".config");
}

}  // namespace ravo::desktop
