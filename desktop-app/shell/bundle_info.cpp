/*
 * Finds the resources folder two levels above the running executable and reads the information
 * file in it; a step that fails leaves its values empty. A program at /opt/tone/bin/desktop-app
 * gives /opt/tone/resources.
 */
#include "bundle_info.h"

#include "ravo/desktop/about_box.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace ravo::desktop::shell {

std::filesystem::path bundleResourcesFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path().parent_path() / "resources";
}

BundleInfo readBundleInfo(const std::filesystem::path& resourcesFolder) {
  BundleInfo info;
  std::ifstream in(resourcesFolder / kInfoFileName, std::ios::binary);
  if (!in) return info;
  std::ostringstream text;
  text << in.rdbuf();
  const nlohmann::json keys = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is no object, so it
  // ends here just as a JSON array would.
  if (!keys.is_object()) return info;
  info.settings = keys;
  if (const auto version = keys.find(kShortVersionKey); version != keys.end() && version->is_string()) {
    info.shortVersion = version->get<std::string>();
  }
  if (const auto channel = keys.find(kDistributionChannelKey); channel != keys.end()) info.channel = *channel;
  return info;
}

}  // namespace ravo::desktop::shell
