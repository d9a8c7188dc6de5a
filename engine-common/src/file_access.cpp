#include "ravo/file_access.h"

#include "ravo/file_errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ravo {

namespace {
constexpr std::size_t kReadChunk = 1 << 16;
constexpr mode_t kPrivateFileMode = 0600;
}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Outcome<FileDescriptor> openForReading(const std::filesystem::path& path) {
  using Result = Outcome<FileDescriptor>;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it changes nothing for a
  // regular file, and the file type is checked before a single byte is read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return Result::failure(fileErrorText(errno, FileAccess::read));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Result::failure(fileErrorText(errno, FileAccess::read));
  if (S_ISDIR(info.st_mode)) return Result::failure(fileErrorText(EISDIR, FileAccess::read));
  if (!S_ISREG(info.st_mode)) return Result::failure(notRegularFileText());
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Result::failure(fileErrorText(errno, FileAccess::read));
  }
  return file;
}

Outcome<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::uint64_t limit,
                                                 std::string_view tooLarge) {
  using Result = Outcome<std::vector<std::uint8_t>>;
  auto opened = openForReading(path);
  if (!opened) return Result::failure(opened.error());
  const FileDescriptor& file = opened.value();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Result::failure(fileErrorText(errno, FileAccess::read));

  // One byte past the limit is enough to know the file is too large.
  const std::uint64_t ceiling = limit + 1;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (size > limit) return Result::failure(tooLarge);
  const std::uint64_t expected = size + 1;  // the extra byte notices a file that grew since fstat
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(expected, ceiling)));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= ceiling) break;
      const std::uint64_t grown = std::max<std::uint64_t>(2 * used, used + kReadChunk);
      bytes.resize(static_cast<std::size_t>(std::min(grown, ceiling)));
    }
    const ssize_t got = ::read(file.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Result::failure(fileErrorText(errno, FileAccess::read));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > limit) return Result::failure(tooLarge);
  bytes.resize(used);
  return bytes;
}

Outcome<FileDescriptor> createPrivateFile(const std::filesystem::path& path) {
  using Result = Outcome<FileDescriptor>;
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, kPrivateFileMode));
  if (file.get() < 0) return Result::failure(fileErrorText(errno, FileAccess::write));
  // The umask may have narrowed the mode, and a file that already existed keeps its own: set it.
  if (::fchmod(file.get(), kPrivateFileMode) != 0) return Result::failure(fileErrorText(errno, FileAccess::write));
  return file;
}

}  // namespace ravo
