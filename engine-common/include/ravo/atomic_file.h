#pragma once
// Files that must never be seen half-written (snapshots, take metadata): the bytes go to a
// temporary file in the same folder, are flushed to disk, and replace the target in one rename.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ravo {

// Writes `bytes` to `path` with permissions `mode` (owner-only files use 0600). On failure the
// target is left as it was and the text of the failure is returned.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

// Creates `path` and any missing parents with permissions `mode` (0700 for the user's folders);
// an existing folder is fine. The text of the failure on error.
std::optional<std::string> createFolders(const std::string& path, mode_t mode);

// Removes the temporary files that writeFileAtomically leaves in `folder` when the process is
// killed between creating and renaming one (dot-named, ending in a dot and six characters).
// Called when an engine opens a folder of its own at start, before it writes anything there;
// failures are ignored, since a leftover temporary harms nothing but space.
void removeStaleTemporaries(const std::string& folder);

}  // namespace ravo
