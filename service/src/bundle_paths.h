#pragma once
// Where the other programs and the page are, found from the service's own location in the
// bundle: BUNDLE/resources/service/RavoToneService/RavoToneService, with the engines in
// BUNDLE/bin, the bundle's information (info.json) in BUNDLE/resources and the page in the
// service's "_internal/static" folder.
#include <filesystem>

namespace ravo::service {

struct BundlePaths {
  std::filesystem::path engines;  // BUNDLE/bin
  std::filesystem::path staticFiles;
  std::filesystem::path resources;  // BUNDLE/resources

  std::string engine(const char* name) const { return (engines / name).string(); }
  // From the running program's own path.
  static BundlePaths ofThisProgram();
};

}  // namespace ravo::service
