#pragma once
// Where the application keeps the guitarist's things on this machine: the data folder (the
// service's data and the logs) under the XDG data home, the stored preferences under the XDG
// config home. The environment is read once, into `UserFolders`, so every rule below is pure.
// (The smoke tests use a folder inside the runtime folder instead: serviceDataFolder.)
#include <filesystem>
#include <optional>
#include <string>

namespace ravo::desktop {

// The application's folder name inside the data and config homes.
inline constexpr const char* kAppFolderName = "RavoTone";

struct UserFolders {
  std::string home;           // $HOME
  std::string xdgDataHome;    // $XDG_DATA_HOME, empty when unset
  std::string xdgConfigHome;  // $XDG_CONFIG_HOME, empty when unset

  static UserFolders fromEnvironment();
};

// $XDG_DATA_HOME/RavoTone, else ~/.local/share/RavoTone. A relative XDG value is ignored, as the
// XDG rules ask. Nothing when neither gives an absolute folder.
std::optional<std::filesystem::path> userDataFolder(const UserFolders& folders);

// $XDG_CONFIG_HOME/RavoTone, else ~/.config/RavoTone; nothing as above.
std::optional<std::filesystem::path> userConfigFolder(const UserFolders& folders);

}  // namespace ravo::desktop
