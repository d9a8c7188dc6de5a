/*
 * Replaces files so that a failure before the rename leaves the old contents in place. The new
 * bytes go to a hidden temporary beside the target, are flushed to disk, and only then take the
 * target's name through a rename. A process that dies midway can leave its temporary behind, and
 * the clean-up function finds such leftovers by the shape of their names. Failures come back as
 * sentences, and an empty optional means success.
 */
#include "ravo/atomic_file.h"

#include "ravo/file_errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ravo {

namespace {
// mkstemp replaces these six characters; they mark the name as one of ours.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

std::string writeError(int error) { return fileErrorText(error, FileAccess::write); }

// Matches a leading dot, at least one character, another dot and six alphanumerics. The shortest
// match has 9 characters: in ".a.Xy12Zq" the second dot stands at index 9 - 7 = 2.
bool isTemporaryName(std::string_view name) {
  const size_t suffix = kTemporarySuffix.size();
  if (name.size() < suffix + 2 || name.front() != '.' || name[name.size() - suffix] != '.') return false;
  return std::all_of(name.end() - (suffix - 1), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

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

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path target(path);
  // The temporary shares the target's folder because rename cannot cross file systems:
  // "dir/a.json" is written as "dir/.a.json.XXXXXX".
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + std::string(kTemporarySuffix))).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return writeError(errno);
  int error = 0;
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents. The first failure is kept in `error`, since the later close and unlink
  // may change errno.
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return writeError(error);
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
    // A folder that already exists keeps its mode. stat follows symbolic links, so a link to a
    // folder is accepted as well.
    if (errno != EEXIST) return writeError(errno);
    struct stat info {};
    if (::stat(sofar.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return writeError(ENOTDIR);
  }
  return std::nullopt;
}

void removeStaleTemporaries(const std::string& folder) {
  std::error_code error;
  // Stepped with error codes: the range-for form would throw on a failed step.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    // Separate from `error`, so an entry that cannot be checked or removed does not end the scan.
    std::error_code ignored;
    if (entry->is_regular_file(ignored) && isTemporaryName(entry->path().filename().string())) {
      std::filesystem::remove(entry->path(), ignored);
    }
  }
}

}  // namespace ravo
