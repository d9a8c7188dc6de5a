#include "ready_file.h"

#include "ravo/atomic_file.h"

namespace ravo::service {

bool writeReadyFile(const std::string& path, const nlohmann::json& content) {
  // The token is a secret: the file is the owner's alone.
  return !writeFileAtomically(path, content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

}  // namespace ravo::service
