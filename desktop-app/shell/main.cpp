// desktop-app: the Ravo Tone window, its status item and the local service it keeps.
#include "bundle_info.h"
#include "desktop_app.h"

#include "ravo/desktop/start_mode.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv) {
  using namespace ravo::desktop;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::error_code ignored;
  const StartMode mode = scanCommandLine(arguments, std::filesystem::current_path(ignored));
  std::filesystem::path resources = shell::bundleResourcesFolder();
#ifdef RAVO_DESKTOP_TEST_CONTROL
  // The display tests put stand-in services in a resources folder of their own.
  if (const char* testResources = std::getenv("RAVO_DESKTOP_TEST_RESOURCES")) resources = testResources;
#endif
  shell::DesktopApp app(mode, resources);
  return app.run(argc > 0 ? argv[0] : "desktop-app");
}
