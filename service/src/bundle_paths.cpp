/*
 * Works out the bundle's folders from the running executable's own link in /proc, by climbing
 * three levels above the folder that holds it.
 */
#include "bundle_paths.h"

namespace ravo::service {

BundlePaths BundlePaths::ofThisProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = self.parent_path();
  const std::filesystem::path bundle = (folder / ".." / ".." / "..").lexically_normal();
  return BundlePaths{bundle / "bin", folder / "_internal" / "static", bundle / "resources"};
}

}  // namespace ravo::service
