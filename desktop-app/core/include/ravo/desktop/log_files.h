#pragma once
// The service's log: its standard output and error go into "logs/desktop.log" in the data folder,
// and the log of exactly one earlier run survives as "previous.log", so a problem can still be
// read after the user has reopened the application once.
//
// Main thread, during the service launch.
#include "ravo/desktop/platform_ports.h"

#include <filesystem>

namespace ravo::desktop {

inline constexpr const char* kLogsFolderName = "logs";
inline constexpr const char* kCurrentLogName = "desktop.log";
inline constexpr const char* kPreviousLogName = "previous.log";

// Creates "logs" (0700, with missing parents), moves an existing "desktop.log" to "previous.log"
// (replacing it; failures there are ignored, a lost old log is no reason not to start), and creates
// an empty "desktop.log" with permissions 0600, open for writing; the caller owns and closes the
// descriptor. An error (a launch error) when the folder or the file cannot be made.
LogOpening prepareLogFile(const std::filesystem::path& dataFolder);

}  // namespace ravo::desktop
