#pragma once
// The service's command line. The desktop application starts it with "--desktop", a mode flag,
// "--no-browser", "--port" "0", "--ready-file" PATH and "--parent-pid" PID (smoke tests add
// "--data-dir" FOLDER and sometimes "--no-auto-connect"); started by hand it needs none of them.
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace ravo::service {

enum class LaunchMode { normal, studio, companion };

struct LaunchOptions {
  bool desktop = false;
  LaunchMode mode = LaunchMode::normal;
  bool openBrowser = true;
  int port = 0;
  std::string readyFile;          // empty: no ready file (the URL is printed instead)
  std::optional<pid_t> parentPid;  // the service ends when this process does
  std::string dataFolder;          // empty: the default data folder
  bool autoConnect = true;
};

struct LaunchError {
  std::string message;
  std::string readyFile;  // where to report it, when the command line named one
};

// Reads the arguments after the program name. Each option may appear once; anything unknown,
// repeated or malformed is an error whose message names the argument.
std::variant<LaunchOptions, LaunchError> parseLaunchOptions(const std::vector<std::string>& arguments);

}  // namespace ravo::service
