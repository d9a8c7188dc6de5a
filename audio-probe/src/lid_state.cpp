/*
 * Looks through the button folders in name order and returns at the first state file whose last
 * word is "closed" or "open".
 */
#include "lid_state.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace ravo::probe {

namespace fs = std::filesystem;

namespace {
constexpr const char* kStateFile = "state";
constexpr const char* kClosedWord = "closed";
constexpr const char* kOpenWord = "open";
}  // namespace

std::optional<bool> lidClosed(const std::string& root) {
  std::error_code error;
  std::vector<fs::path> buttons;
  // The error_code form turns a missing root into an empty listing, so the function goes on to
  // return nullopt.
  for (const auto& entry : fs::directory_iterator(root, error)) buttons.push_back(entry.path());
  // Directory order is unspecified; sorting puts LID0 before LID1 on each run.
  std::sort(buttons.begin(), buttons.end());
  for (const auto& button : buttons) {
    std::ifstream file(button / kStateFile);
    // A button without a readable state file is passed over and the next one is asked.
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    // "state:      closed": the last word is the state.
    std::istringstream words(text.str());
    std::string word, last;
    while (words >> word) last = word;
    if (last == kClosedWord) return true;
    if (last == kOpenWord) return false;
  }
  return std::nullopt;
}

}  // namespace ravo::probe
