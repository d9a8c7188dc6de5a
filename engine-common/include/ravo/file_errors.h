#pragma once
// The engines' sentences for file failures. The same errno reads differently when a file was
// being read than when it was being written ("Permission to read the file was denied." against
// "Permission to write the file was denied."), so every reader and writer names its direction.
#include <string>

namespace ravo {

enum class FileAccess { read, write };

// A fixed English sentence for `error` (an errno value) met while reading or writing a file.
std::string fileErrorText(int error, FileAccess access);

// The sentence for a path that names something other than a regular file or folder (a FIFO, a
// device, a socket): the engines never read from those, since opening one can block for good.
std::string notRegularFileText();

}  // namespace ravo
