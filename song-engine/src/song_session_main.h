#pragma once

#include <cstddef>

namespace ravo::song {

// Request lines of this many bytes or more, line ending excluded, are refused unread.
inline constexpr size_t kRequestLineLimit = 100'000;

// The song engine's process entry: announces itself, then serves requests on standard input
// until "shutdown" or the end of input. Returns the process's exit status.
int SongSessionMain(int argc, char** argv);

}  // namespace ravo::song
