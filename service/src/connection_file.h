#pragma once
// The connection file: how a local tool of the guitarist's (the assistant integrations) finds the
// running service without the desktop application, which alone reads the ready file. It lies in
// the data folder the service holds the lock of, so each folder names at most one service and a
// service started on a scratch folder never hides the guitarist's own.
//
// Written once by the main thread just before the service accepts requests, in one rename, owner
// only (0600 in the 0700 data folder), since it holds the session token; removed when the object
// goes, which is at every orderly end of the process. A service that is killed leaves it behind:
// readers must treat a file whose service does not answer as stale, and the next start replaces
// it. A failure to write is returned by failure() and does not stop the service: only the
// integrations depend on the file.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ravo::service {

// Beside tones.json and session.json in the data folder.
inline constexpr const char* kConnectionFileName = "connection.json";

class ConnectionFile {
public:
  // Writes {"origin", "token", "pid"} to `file`. An old file there (from a killed service) is
  // replaced, or removed when the new one cannot be written.
  ConnectionFile(std::filesystem::path file, const std::string& origin, const std::string& token, pid_t pid);
  ~ConnectionFile();
  ConnectionFile(const ConnectionFile&) = delete;
  ConnectionFile& operator=(const ConnectionFile&) = delete;

  // Why the file could not be written (never names the token); nothing when it was.
  const std::optional<std::string>& failure() const { return failure_; }

private:
  std::filesystem::path file_;
  std::optional<std::string> failure_;
};

}  // namespace ravo::service
