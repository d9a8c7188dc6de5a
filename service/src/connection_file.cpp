#include "connection_file.h"

#include "ravo/atomic_file.h"

#include <nlohmann/json.hpp>

namespace ravo::service {

namespace {
// The token is the key to the guitarist's data: the file is the owner's alone.
constexpr mode_t kPrivateFile = 0600;
}  // namespace

ConnectionFile::ConnectionFile(std::filesystem::path file, const std::string& origin, const std::string& token, pid_t pid)
    : file_(std::move(file)) {
  const nlohmann::json content{{"origin", origin}, {"token", token}, {"pid", static_cast<long long>(pid)}};
  failure_ = writeFileAtomically(file_.string(), content.dump() + "\n", kPrivateFile);
  if (failure_) {
    // A file left by a killed service must not outlive the failure to replace it.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
}

ConnectionFile::~ConnectionFile() {
  if (failure_) return;
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

}  // namespace ravo::service
