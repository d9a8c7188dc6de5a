#pragma once

#include <cstddef>

namespace ravo::tone {

// Request lines longer than this many bytes, line ending excluded, are refused unread; Base64
// audio makes requests large.
inline constexpr size_t kRequestLineLimit = 2'100'000;

// The tone host process: loads the amp plug-in, announces the status report (or why it could
// not start), then serves requests until "shutdown" or the end of standard input.
int toneHostMain(int argc, char** argv);

}  // namespace ravo::tone
