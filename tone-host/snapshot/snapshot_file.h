#pragma once

#include "snapshot/outcome.h"
#include "snapshot/tone_snapshot.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace ravo {

// The tone host refuses larger snapshot files before decoding; this also bounds its memory.
inline constexpr std::uint64_t kToneHostSnapshotSizeLimit = 9'999'999;
inline constexpr std::string_view kSavedStateTooLarge = "Saved state is too large.";

// Texts for files that cannot be read.
inline constexpr std::string_view kFileMissing = "The file does not exist.";
inline constexpr std::string_view kFileAccessDenied = "Permission to read the file was denied.";
inline constexpr std::string_view kFileIsFolder = "The path names a folder, not a file.";
inline constexpr std::string_view kFileUnreadable = "The file could not be read.";

// Reads the whole file into memory. More than `limit` bytes give `tooLarge`; no more than
// `limit` + 1 bytes are ever read, even from a file that keeps growing or never ends.
Outcome<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::uint64_t limit,
                                                 std::string_view tooLarge);

// The tone host's reading: a file over 9,999,999 bytes gives kSavedStateTooLarge, then the
// bytes are decoded.
Outcome<ToneSnapshot> readToneSnapshotForToneHost(const std::filesystem::path& path);

// The song engine's reading: no size limit of its own beyond what the decoder can take.
Outcome<ToneSnapshot> readToneSnapshotForSongEngine(const std::filesystem::path& path);

}  // namespace ravo
