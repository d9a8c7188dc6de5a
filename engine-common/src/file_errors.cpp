/*
 * Turns errno values into sentences for the user, with separate wording for reading and writing
 * because the same error can mean different things in each. A lookup walks the table from the top
 * and falls back to a general sentence when no row lists the error.
 */
#include "ravo/file_errors.h"

#include <array>
#include <cerrno>
#include <initializer_list>

namespace ravo {

namespace {
constexpr const char* kNotRegularFileText = "The path does not name a regular file.";

// One or more errno values that share a pair of sentences. A new row also needs the array's size
// raised.
struct FileErrorRow {
  std::initializer_list<int> errors;
  const char* read;
  const char* write;
};

// Errors a guitarist can act on get their own sentence; everything else reads as the last row.
const std::array<FileErrorRow, 9> kRows{{
    {{ENOENT}, "The file does not exist.", "The file or folder does not exist."},
    {{ENOTDIR}, "The file does not exist.", "A file is in the way of the folder."},
    {{EACCES, EPERM}, "Permission to read the file was denied.", "Permission to write the file was denied."},
    {{EROFS}, "The file could not be read.", "Permission to write the file was denied."},
    {{ENOSPC, EDQUOT}, "The file could not be read.", "There is not enough space on the disk."},
    {{EFBIG}, "The file is too large to be read.", "The file has grown beyond the size this system allows."},
    {{EISDIR}, "The path names a folder, not a file.", "A folder is in the way of the file."},
    {{ELOOP}, "The path loops through symbolic links.", "The path loops through symbolic links."},
    {{ENAMETOOLONG}, "The file name or its path is too long.", "The file name or its path is too long."},
}};
constexpr const char* kOtherReadText = "The file could not be read.";
constexpr const char* kOtherWriteText = "The file could not be written.";
}  // namespace

// EPERM while writing, for example, matches the third row and gives "Permission to write the file
// was denied."; EIO is in no row and gives the general sentence.
std::string fileErrorText(int error, FileAccess access) {
  for (const FileErrorRow& row : kRows) {
    for (int candidate : row.errors) {
      if (candidate == error) return access == FileAccess::read ? row.read : row.write;
    }
  }
  return access == FileAccess::read ? kOtherReadText : kOtherWriteText;
}

std::string notRegularFileText() { return kNotRegularFileText; }

}  // namespace ravo
