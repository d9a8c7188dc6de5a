#pragma once
// The service's metadata files: JSON, owner-only, replaced in one rename so that a service killed
// mid-write leaves the old file or the new one, never a mixture.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace ravo::service {

using Json = nlohmann::json;

// The object in `path`; nothing when the file does not exist. A file that exists but cannot be
// read or is not a JSON object throws a ServiceFailure naming the problem.
std::optional<Json> readJsonFile(const std::filesystem::path& path);
// Writes `value` atomically with permissions 0600; throws a ServiceFailure on failure.
void writeJsonFile(const std::filesystem::path& path, const Json& value);

}  // namespace ravo::service
