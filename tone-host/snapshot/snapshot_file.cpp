/*
 * Reads a snapshot file whole, under a byte limit that depends on the reader, and decodes it into
 * a record.
 */
#include "snapshot/snapshot_file.h"

#include "snapshot/property_list.h"

#include "ravo/file_access.h"

#include <vector>

namespace ravo {
namespace {

Outcome<ToneSnapshot> decodeRead(Outcome<std::vector<std::uint8_t>> bytes) {
    // A failed read keeps its own error and skips decoding; it is wrapped again because the two
    // outcomes hold different value types.
    if (!bytes) return Outcome<ToneSnapshot>::failure(bytes.error());
    return ToneSnapshot::decode(bytes.value());
}

}  // namespace

Outcome<ToneSnapshot> readToneSnapshotForToneHost(const std::filesystem::path& path) {
    return decodeRead(readWholeFile(path, kToneHostSnapshotSizeLimit, kSavedStateTooLarge));
}

Outcome<ToneSnapshot> readToneSnapshotForSongEngine(const std::filesystem::path& path) {
    // Whatever the decoder cannot take is not worth reading into memory.
    return decodeRead(readWholeFile(path, kMaxPropertyListBytes, kPropertyListTooLarge));
}

}  // namespace ravo
