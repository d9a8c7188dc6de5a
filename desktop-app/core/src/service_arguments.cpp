/*
 * Works out how the service process is started: which program, which data folder and which
 * arguments. Nothing here touches the disk or starts anything. The folder chosen by
 * serviceDataFolder is meant to be passed on to serviceArguments, which forwards it to the service
 * in smoke runs only.
 */
#include "ravo/desktop/service_arguments.h"

namespace ravo::desktop {

namespace {
constexpr const char* kServiceProgram = "service/RavoToneService/RavoToneService";
constexpr const char* kSmokeDataFolder = "test-data";
// The service picks a free port itself and announces it in the ready file.
constexpr const char* kAnyPort = "0";
}  // namespace

bool isSmokeLaunch(ServiceLaunchMode mode) { return mode != ServiceLaunchMode::normal; }

std::filesystem::path serviceExecutable(const std::filesystem::path& resourcesFolder) {
  return resourcesFolder / kServiceProgram;
}

std::filesystem::path serviceDataFolder(ServiceLaunchMode mode, const std::filesystem::path& runtimeFolder,
                                        const std::filesystem::path& homeDataFolder) {
  // A smoke run keeps its data inside the runtime folder, so it leaves the user's own data folder
  // alone.
  return isSmokeLaunch(mode) ? runtimeFolder / kSmokeDataFolder : homeDataFolder;
}

std::vector<std::string> serviceArguments(ServiceLaunchMode mode, const std::filesystem::path& readyFile,
                                          int parentPid, const std::filesystem::path& dataFolder) {
  // A normal launch also gets "--companion"; only studioSmoke selects "--studio". Each flag that
  // takes a value must be followed directly by it.
  std::vector<std::string> arguments{"--desktop",
                                     mode == ServiceLaunchMode::studioSmoke ? "--studio" : "--companion",
                                     "--no-browser",
                                     "--port",
                                     kAnyPort,
                                     "--ready-file",
                                     readyFile.string(),
                                     "--parent-pid",
                                     std::to_string(parentPid)};
  // In normal mode dataFolder is left unused and the service is started without "--data-dir".
  if (isSmokeLaunch(mode)) {
    arguments.push_back("--data-dir");
    arguments.push_back(dataFolder.string());
  }
  // The read-only test inspects the page's rendering and must not reach for the MIDI bridge.
  if (mode == ServiceLaunchMode::readOnlyCompanionSmoke) arguments.push_back("--no-auto-connect");
  return arguments;
}

}  // namespace ravo::desktop
