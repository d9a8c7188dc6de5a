#pragma once

#include "snapshot/tone_snapshot.h"

#include "ravo/outcome.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ravo {

// The tone host refuses larger snapshot files before decoding; this also bounds its memory.
inline constexpr std::uint64_t kToneHostSnapshotSizeLimit = 9'999'999;
inline constexpr std::string_view kSavedStateTooLarge = "Saved state is too large.";

// The tone host's reading: a file over 9,999,999 bytes gives kSavedStateTooLarge, then the
// bytes are decoded. Only a regular file is read (see ravo/file_access.h).
Outcome<ToneSnapshot> readToneSnapshotForToneHost(const std::filesystem::path& path);

// The song engine's reading: no size limit of its own beyond what the decoder can take.
Outcome<ToneSnapshot> readToneSnapshotForSongEngine(const std::filesystem::path& path);

}  // namespace ravo
