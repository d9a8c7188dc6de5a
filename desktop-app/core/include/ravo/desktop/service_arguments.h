#pragma once
// How the local service is started: its program inside the bundle, its data folder and its
// command line, for each of the application's four modes. Pure functions.
#include <filesystem>
#include <string>
#include <vector>

namespace ravo::desktop {

enum class ServiceLaunchMode { normal, studioSmoke, companionSmoke, readOnlyCompanionSmoke };

bool isSmokeLaunch(ServiceLaunchMode mode);

// "service/RavoToneService/RavoToneService" under the bundle's resources folder.
std::filesystem::path serviceExecutable(const std::filesystem::path& resourcesFolder);

// A smoke test must never touch the user's data, so it gets "test-data" inside the runtime
// folder, which goes away with the run.
std::filesystem::path serviceDataFolder(ServiceLaunchMode mode, const std::filesystem::path& runtimeFolder,
                                        const std::filesystem::path& homeDataFolder);

// The arguments in the order the service expects them; `dataFolder` is passed only in smoke modes.
std::vector<std::string> serviceArguments(ServiceLaunchMode mode, const std::filesystem::path& readyFile,
                                          int parentPid, const std::filesystem::path& dataFolder);

}  // namespace ravo::desktop
