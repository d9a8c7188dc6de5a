#include "ravo/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ravo {

namespace {
constexpr const char* kNoSuchFileText = "The file or folder does not exist.";
constexpr const char* kPermissionText = "Permission to write the file was denied.";
constexpr const char* kNoSpaceText = "There is not enough space on the disk.";
constexpr const char* kIsFolderText = "A folder is in the way of the file.";
constexpr const char* kNotFolderText = "A file is in the way of the folder.";
constexpr const char* kOtherText = "The file could not be written.";

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
}  // namespace

std::string fileErrorText(int error) {
  switch (error) {
    case ENOENT: return kNoSuchFileText;
    case EACCES:
    case EPERM:
    case EROFS: return kPermissionText;
    case ENOSPC:
    case EDQUOT: return kNoSpaceText;
    case EISDIR: return kIsFolderText;
    case ENOTDIR: return kNotFolderText;
    default: return kOtherText;
  }
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path target(path);
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fileErrorText(errno);
  int error = 0;
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return fileErrorText(error);
  }
  // Make the rename itself durable.
  int folder = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return std::nullopt;
}

std::optional<std::string> createFolders(const std::string& path, mode_t mode) {
  std::filesystem::path sofar;
  for (const auto& part : std::filesystem::path(path)) {
    sofar /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(sofar.c_str(), mode) == 0) {
      ::chmod(sofar.c_str(), mode);  // the umask must not widen or narrow what was asked for
      continue;
    }
    if (errno != EEXIST) return fileErrorText(errno);
    struct stat info {};
    if (::stat(sofar.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fileErrorText(ENOTDIR);
  }
  return std::nullopt;
}

}  // namespace ravo
