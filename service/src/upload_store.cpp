/*
 * Receives a file in pieces and hands it on whole. start creates an empty private file with an
 * entry in the map, append decodes and writes one chunk at a time, finish bars further chunks,
 * finished gives the file to a reader, and discard drops entry and file. The byte count in the
 * entry says where an upload stands, and one mutex guards it together with the map.
 */
#include "upload_store.h"

#include "names.h"
#include "ravo/base64.h"
#include "ravo/file_access.h"
#include "ravo/file_errors.h"
#include "ravo/identifier.h"
#include "service_failure.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ravo::service {

namespace {
constexpr const char* kBadChunkMessage = "The upload chunk is not valid Base64.";
constexpr const char* kWrongOffsetMessage = "The upload chunk does not continue where the upload stands.";
constexpr const char* kUploadTooLargeMessage = "The file is larger than Ravo Tone accepts (1 GiB).";
constexpr const char* kUnfinishedUploadMessage = "The upload is not finished yet.";
constexpr const char* kEmptyUploadMessage = "The uploaded file is empty.";
constexpr std::uint64_t kLargestChunk = 8ull * 1024 * 1024;

void appendBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes, std::uint64_t offset) {
  // Without O_CREAT a file that has gone missing is an error, not a fresh start, and O_NOFOLLOW
  // refuses a symbolic link in its place.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw ServiceFailure(fileErrorText(errno, FileAccess::write), 500);
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may take fewer bytes than asked, so the loop goes on from `done` until the whole
    // chunk is written.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept now, because ftruncate and close can overwrite errno.
      const int error = errno;
      // What was written of this chunk is cut off again, so the upload stands where it stood.
      (void)::ftruncate(fd, static_cast<off_t>(offset));
      ::close(fd);
      throw ServiceFailure(fileErrorText(error, FileAccess::write), 500);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}
}  // namespace

std::string UploadStore::start(const std::string& name) {
  const std::string checked = checkedName(name);
  std::string id = newIdentifier();
  // The file comes before the entry, so a failed creation leaves no entry behind.
  auto created = createPrivateFile(fileOf(id));
  if (!created) throw ServiceFailure(created.error(), 500);
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{checked, 0, false};
  return id;
}

std::uint64_t UploadStore::append(const std::string& id, std::uint64_t offset, const std::string& base64) {
  auto bytes = decodeStrictBase64(base64, kLargestChunk);
  if (!bytes) throw ServiceFailure(kBadChunkMessage);
  // One chunk at a time per store: appends are short, and the order of chunks must be kept.
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end() || entry->second.finished) throw ServiceFailure(kUnknownUploadMessage, 404);
  // After a first chunk of 100 bytes at offset 0, the next must say 100; sending the first again
  // is refused.
  if (offset != entry->second.bytes) throw ServiceFailure(kWrongOffsetMessage, 409);
  // Exactly 1 GiB still fits: at 1073741820 bytes a chunk of 4 is taken and one of 5 refused.
  if (entry->second.bytes + bytes->size() > kLargestUpload) throw ServiceFailure(kUploadTooLargeMessage, 413);
  appendBytes(fileOf(id), *bytes, offset);
  // Reached after a complete write, since appendBytes throws otherwise, so the count never runs
  // ahead of the file.
  entry->second.bytes += bytes->size();
  return entry->second.bytes;
}

FinishedUpload UploadStore::finish(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) throw ServiceFailure(kUnknownUploadMessage, 404);
  if (entry->second.bytes == 0) throw ServiceFailure(kEmptyUploadMessage);
  // Finishing twice is allowed and gives the same answer.
  entry->second.finished = true;
  return FinishedUpload{fileOf(id), entry->second.name, entry->second.bytes};
}

FinishedUpload UploadStore::finished(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) throw ServiceFailure(kUnknownUploadMessage, 404);
  if (!entry->second.finished) throw ServiceFailure(kUnfinishedUploadMessage, 409);
  return FinishedUpload{fileOf(id), entry->second.name, entry->second.bytes};
}

void UploadStore::discard(const std::string& id) {
  std::lock_guard lock(mutex_);
  // An unknown or already discarded id is ignored, so discarding twice does no harm.
  if (entries_.erase(id) == 0) return;
  std::error_code ignored;
  std::filesystem::remove(fileOf(id), ignored);
}

}  // namespace ravo::service
