/*
 * Finds the data folder, prepares it and claims it for one service. DataFolder::open creates the
 * folders, takes the lock and only then cleans up; the returned object owns the lock's descriptor
 * until it is destroyed.
 */
#include "data_folder.h"

#include "ravo/atomic_file.h"
#include "ravo/file_errors.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ravo::service {

namespace {
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr const char* kNoHomeMessage = "The home folder is unknown, so the data folder cannot be found.";
}  // namespace

std::filesystem::path defaultDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is passed over and HOME is tried instead.
  if (dataHome != nullptr && dataHome[0] == '/') return std::filesystem::path(dataHome) / "RavoTone";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::filesystem::path(home) / ".local" / "share" / "RavoTone";
}

std::variant<DataFolder, std::string> DataFolder::open(const std::filesystem::path& given) {
  if (given.empty()) return std::string(kNoHomeMessage);
  const std::filesystem::path root = std::filesystem::absolute(given).lexically_normal();
  for (const auto& folder : {root, root / "studio", root / "songs", root / "uploads"}) {
    if (auto error = createFolders(folder.string(), kPrivateFolder)) return *error;
  }
  const int lock = ::open((root / ".service.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile);
  if (lock < 0) return fileErrorText(errno, FileAccess::write);
  // The lock belongs to the open descriptor, not to the file's existence: the system drops it when
  // the process dies, so a leftover .service.lock does not block the next start.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return std::string(kDataFolderInUseMessage);
  }
  // Uploads left by a service that was killed are of no use to anyone.
  std::error_code ignored;
  // This must follow the lock, or a second service would delete the uploads of the one still
  // running.
  for (const auto& entry : std::filesystem::directory_iterator(root / "uploads", ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  removeStaleTemporaries(root.string());
  return DataFolder(root, lock);
}

DataFolder::DataFolder(DataFolder&& other) noexcept : root_(std::move(other.root_)), lock_(other.lock_) {
  // The moved-from object must not close the descriptor, which would release the lock.
  other.lock_ = -1;
}

DataFolder::~DataFolder() {
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace ravo::service
