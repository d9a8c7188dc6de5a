#pragma once
// The guitarist's setup as one JSON object the page saves as a backup file: the saved tones and
// the song list with each song's cues and practice settings, and the version of the build that
// wrote it. No audio and no file names inside the data folder: the object describes the setup,
// it does not copy it.
//
// Called on the HTTP workers; it only reads the snapshots it is given. The bundle's version is
// read once, at start: a running service is the build it was started from, even when the bundle
// is replaced under it.
#include "json_files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ravo::service {

inline constexpr const char* kBundleInfoFileName = "info.json";
inline constexpr const char* kShortVersionKey = "short_version";
// What the file is, so that a reader can tell it from any other JSON it is handed.
inline constexpr const char* kSetupFormat = "ravo-tone-setup";

// The short version in `resourcesFolder`/info.json; nothing when the file is missing, unreadable,
// not a JSON object, or holds no non-empty text under "short_version" (a service started outside
// a bundle has no version, and none is made up for it).
std::optional<std::string> readShortVersion(const std::filesystem::path& resourcesFolder);

// The export: {"format", "version" (only when known), "exported_at" (ms since 1970),
// "tones": [{"name", "saved_at", "controls"}], "songs": [{"name", "bpm", "seconds", "cues", ...}]}.
// `tones` is the tone list as studio/tones gives it, `songs` the song summaries of song/state.
Json setupExport(const Json& tones, const Json& songs, const std::optional<std::string>& version,
                 std::int64_t exportedAtMs);

}  // namespace ravo::service
