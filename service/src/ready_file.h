#pragma once
// The ready file: how the desktop application learns the service's address and token, or why it
// could not start. Written in one rename, so a reader never sees half of it.
#include <nlohmann/json.hpp>
#include <string>

namespace ravo::service {

// False when the file could not be written.
bool writeReadyFile(const std::string& path, const nlohmann::json& content);

}  // namespace ravo::service
