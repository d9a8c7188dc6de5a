#pragma once
// Where this program's bundle keeps its resources, and the bundle information they hold. The
// resources folder is found from the program's own path ("bin/desktop-app" beside "resources"),
// never through the environment, so a copied or moved bundle still finds its own service.
//
// Main thread, at start and for the About box. Never throws: a missing or unreadable information
// file gives empty values.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace ravo::desktop::shell {

inline constexpr const char* kInfoFileName = "info.json";
inline constexpr const char* kShortVersionKey = "short_version";

// "../resources" from the folder of /proc/self/exe.
std::filesystem::path bundleResourcesFolder();

struct BundleInfo {
  std::string shortVersion;  // empty when the bundle has none
  nlohmann::json channel;    // the distribution channel's value; null when absent
  nlohmann::json settings;   // the whole information object (update settings among it); null when absent
};

BundleInfo readBundleInfo(const std::filesystem::path& resourcesFolder);

}  // namespace ravo::desktop::shell
