/*
 * Opens a fresh log file and keeps the one found there as the previous log; on failure the
 * descriptor is -1 and the error comes with it.
 */
#include "ravo/desktop/log_files.h"

#include "ravo/atomic_file.h"
#include "ravo/file_access.h"

#include <system_error>

namespace ravo::desktop {

namespace {
constexpr mode_t kPrivateFolder = 0700;
}  // namespace

LogOpening prepareLogFile(const std::filesystem::path& dataFolder) {
  const std::filesystem::path logs = dataFolder / kLogsFolderName;
  if (auto error = createFolders(logs.string(), kPrivateFolder)) return {-1, *error};

  const std::filesystem::path current = logs / kCurrentLogName;
  const std::filesystem::path previous = logs / kPreviousLogName;
  std::error_code ignored;
  // The old log must be moved away before a new one is created under the same name.
  if (std::filesystem::exists(current, ignored)) {
    std::filesystem::remove(previous, ignored);
    std::filesystem::rename(current, previous, ignored);
  }

  auto created = createPrivateFile(current);
  if (!created) return {-1, created.error()};
  // release() gives up ownership of the descriptor, so the caller must close it.
  return {created.value().release(), {}};
}

}  // namespace ravo::desktop
