#pragma once
// Opening the user's files safely, for both engines. Readers never block on a path that is not a
// regular file (a FIFO named like an expected file would hold the main thread for good), and
// private files are created owner-only from their first byte. Failures carry the sentences of
// file_errors.h.
#include "ravo/outcome.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace ravo {

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over (to a library that closes it itself).
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

// Opens a regular file for reading without waiting on it; anything else is refused with a read
// sentence.
Outcome<FileDescriptor> openForReading(const std::filesystem::path& path);

// Reads a whole regular file into memory. More than `limit` bytes give `tooLarge`; no more than
// `limit` + 1 bytes are ever read, even from a file that keeps growing.
Outcome<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::uint64_t limit,
                                                 std::string_view tooLarge);

// Creates (or empties) a file for writing with permissions exactly 0600, whatever the umask: the
// guitarist's recordings and renders are nobody else's to read, not even for a moment.
Outcome<FileDescriptor> createPrivateFile(const std::filesystem::path& path);

}  // namespace ravo
