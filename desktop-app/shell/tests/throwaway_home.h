#pragma once
// A throw-away home for one run of the application on the virtual display: its own home, data,
// config and temporary folders, and the environment that points the application at them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>  // environ



namespace ravo::desktop::test_home {

inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Scratch {
public:
  Scratch() {
    char pattern[] = "/tmp/ravo-desktop-test-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* sub : {"home", "data", "config", "tmp"}) std::filesystem::create_directories(root_ / sub);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dataFolder() const { return root_ / "data" / "RavoTone"; }
  std::filesystem::path preferencesFolder() const { return root_ / "config" / "RavoTone"; }

  // This process's environment with the user's folders replaced by the scratch ones, software
  // rendering (the virtual display has no GPU) and no accessibility bus (nothing reads the screen,
  // and it only slows every start).
  std::vector<std::string> environment() const {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("XDG_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("TMPDIR=", 0) == 0) continue;
      variables.push_back(text);
    }
    variables.push_back("HOME=" + (root_ / "home").string());
    variables.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    variables.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    variables.push_back("TMPDIR=" + (root_ / "tmp").string());
    variables.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    variables.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    variables.push_back("NO_AT_BRIDGE=1");
    return variables;
  }

private:
  std::filesystem::path root_;
};

}  // namespace ravo::desktop::test_home
