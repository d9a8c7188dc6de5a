/*
 * Turns the argument list into options in one pass from left to right, stopping at the first
 * error. Each name is checked for being known, then for repetition, and only then is its value
 * read and tested. The ready file is found in a separate scan beforehand, so an error carries its
 * path even when the faulty argument comes earlier.
 */
#include "launch_options.h"

#include <charconv>
#include <set>

namespace ravo::service {

namespace {
constexpr const char* kUnknownArgument = "Unknown argument: ";
constexpr const char* kRepeatedArgument = "Argument given twice: ";
constexpr const char* kMissingValue = "Missing value after ";
constexpr const char* kBadPort = "The port must be a whole number from 0 to 65535.";
constexpr const char* kBadParentPid = "The parent process id must be a positive whole number.";
constexpr const char* kTwoModes = "Choose either --studio or --companion, not both.";
constexpr const char* kEmptyPath = "An empty path was given after ";

// Accepts a number only if it fills the whole text: "8080" gives 8080, while "80x", "", " 80" and
// "+80" give nothing, as does a value too large for long long. "-1" parses, so callers check the
// range.
std::optional<long long> wholeNumber(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// The ready file is looked for first, so that every other error can be reported through it.
std::string readyFileOf(const std::vector<std::string>& arguments) {
  // Stops one short of the end because the name needs a value after it. For "--bogus --ready-file
  // /tmp/r" this returns "/tmp/r", and the error about "--bogus" carries it.
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--ready-file") return arguments[i + 1];
  }
  return {};
}
}  // namespace

std::variant<LaunchOptions, LaunchError> parseLaunchOptions(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  const std::string readyFile = readyFileOf(arguments);
  auto fail = [&](std::string message) { return LaunchError{std::move(message), readyFile}; };
  std::set<std::string> seen;
  bool modeGiven = false;

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    const bool takesValue = name == "--port" || name == "--ready-file" || name == "--parent-pid" || name == "--data-dir";
    const bool isFlag = name == "--desktop" || name == "--studio" || name == "--companion" || name == "--no-browser" ||
                        name == "--no-auto-connect";
    if (!takesValue && !isFlag) return fail(kUnknownArgument + name);
    if (!seen.insert(name).second) return fail(kRepeatedArgument + name);
    if (isFlag) {
      if (name == "--desktop") options.desktop = true;
      if (name == "--no-browser") options.openBrowser = false;
      if (name == "--no-auto-connect") options.autoConnect = false;
      if (name == "--studio" || name == "--companion") {
        // Catches "--studio --companion" in either order; "--studio --studio" has already failed
        // as a repetition.
        if (modeGiven) return fail(kTwoModes);
        modeGiven = true;
        options.mode = name == "--studio" ? LaunchMode::studio : LaunchMode::companion;
      }
      continue;
    }
    if (i + 1 >= arguments.size()) return fail(kMissingValue + name);
    // Takes the next argument whatever it looks like, so "--port --desktop" fails as a bad port
    // and not as a missing value.
    const std::string& value = arguments[++i];
    if (name == "--port") {
      auto port = wholeNumber(value);
      if (!port || *port < 0 || *port > 65535) return fail(kBadPort);
      options.port = static_cast<int>(*port);
    } else if (name == "--parent-pid") {
      auto pid = wholeNumber(value);
      // The upper bound, 2147483647, keeps the cast from changing the number where pid_t is a
      // signed 32-bit type.
      if (!pid || *pid <= 0 || *pid > 0x7fffffff) return fail(kBadParentPid);
      options.parentPid = static_cast<pid_t>(*pid);
    } else if (value.empty()) {
      return fail(kEmptyPath + name);
    } else if (name == "--ready-file") {
      options.readyFile = value;
    } else {
      options.dataFolder = value;
    }
  }
  return options;
}

}  // namespace ravo::service
