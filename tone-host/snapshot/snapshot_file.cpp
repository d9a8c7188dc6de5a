#include "snapshot/snapshot_file.h"

#include "snapshot/property_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ravo {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;

std::string_view openFailureText(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kFileMissing;
        case EACCES:
        case EPERM:
            return kFileAccessDenied;
        case EISDIR:
            return kFileIsFolder;
        default:
            return kFileUnreadable;
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Outcome<ToneSnapshot> decodeRead(Outcome<std::vector<std::uint8_t>> bytes) {
    if (!bytes) return Outcome<ToneSnapshot>::failure(bytes.error());
    return ToneSnapshot::decode(bytes.value());
}

}  // namespace

Outcome<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::uint64_t limit,
                                                 std::string_view tooLarge) {
    using Result = Outcome<std::vector<std::uint8_t>>;
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return Result::failure(openFailureText(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Result::failure(kFileUnreadable);
    if (S_ISDIR(info.st_mode)) return Result::failure(kFileIsFolder);

    // One byte past the limit is enough to know the file is too large.
    const std::uint64_t ceiling = limit + 1;
    std::uint64_t expected = kReadChunk;
    if (S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
        if (size > limit) return Result::failure(tooLarge);
        expected = size + 1;  // the extra byte notices a file that grew since fstat
    }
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
            return Result::failure(errno == EISDIR ? kFileIsFolder : kFileUnreadable);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    if (used > limit) return Result::failure(tooLarge);
    bytes.resize(used);
    return bytes;
}

Outcome<ToneSnapshot> readToneSnapshotForToneHost(const std::filesystem::path& path) {
    return decodeRead(readWholeFile(path, kToneHostSnapshotSizeLimit, kSavedStateTooLarge));
}

Outcome<ToneSnapshot> readToneSnapshotForSongEngine(const std::filesystem::path& path) {
    // Whatever the decoder cannot take is not worth reading into memory.
    return decodeRead(readWholeFile(path, kMaxPropertyListBytes, kPropertyListTooLarge));
}

}  // namespace ravo
