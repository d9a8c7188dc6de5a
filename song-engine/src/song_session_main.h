#pragma once

namespace ravo::song {

// The song engine's process entry: announces itself, then serves requests on standard input
// until "shutdown" or the end of input. Returns the process's exit status.
int SongSessionMain(int argc, char** argv);

}  // namespace ravo::song
