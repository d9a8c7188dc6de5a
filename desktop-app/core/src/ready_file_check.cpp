#include "ravo/desktop/ready_file_check.h"

#include "ravo/desktop/url.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace ravo::desktop {

namespace {
constexpr const char* kLoopbackScheme = "http";
// Only the IPv4 loopback literal: a name such as "localhost" could be resolved elsewhere.
constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr const char* kOriginPrefix = "http://127.0.0.1:";
// A shorter token would be guessable by another local program.
constexpr size_t kShortestToken = 32;

// "pid" as a 32-bit integer; 4321.0 counts as 4321, 4321.5, strings and booleans count as nothing.
std::optional<std::int32_t> announcedPid(const nlohmann::json& file) {
  const auto found = file.find("pid");
  if (found == file.end()) return std::nullopt;
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(highest)) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value < lowest || value > highest) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  if (found->is_number_float()) {
    const double value = found->get<double>();
    if (!std::isfinite(value) || value != std::round(value) || value < lowest || value > highest) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  return std::nullopt;
}
}  // namespace

ReadyFileVerdict checkReadyFile(const std::optional<std::string>& text, std::optional<int> servicePid) {
  if (!text) return ReadyFileNotYet{};
  const nlohmann::json file = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (file.is_discarded() || !file.is_object()) return ReadyFileNotYet{};

  const auto error = file.find("error");
  if (error != file.end() && error->is_string()) return ReadyFileError{error->get<std::string>()};

  const auto urlEntry = file.find("url");
  if (urlEntry == file.end() || !urlEntry->is_string()) return ReadyFileInvalid{};
  const std::string announced = urlEntry->get<std::string>();
  const auto url = parseUrl(announced);
  // The scheme as written: "HTTP:" is not the service's own spelling.
  if (!url || announced.compare(0, url->scheme.size(), kLoopbackScheme) != 0) return ReadyFileInvalid{};
  if (url->host != kLoopbackHost || !url->port || *url->port < 1) return ReadyFileInvalid{};
  // Credentials have no place in a loopback announcement; refusing them keeps the origin simple.
  if (!url->user.empty() || url->password) return ReadyFileInvalid{};
  if (!url->fragment || url->fragment->size() < kShortestToken) return ReadyFileInvalid{};
  const auto pid = announcedPid(file);
  if (!pid || !servicePid || *pid != *servicePid) return ReadyFileInvalid{};

  return ReadyFileAccepted{kOriginPrefix + std::to_string(*url->port), *url->fragment, announced};
}

}  // namespace ravo::desktop
