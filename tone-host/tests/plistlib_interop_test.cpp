// A file this codec writes must read with an independent property-list reader (Python's
// plistlib), and what that library writes, binary or XML, must decode here to the same record.

#include "snapshot/tone_snapshot.h"
#include "snapshot/snapshot_file.h"

#include "snapshot_samples.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ravo {
namespace {

namespace fs = std::filesystem;

TEST(PlistlibInterop, PythonReadsOurFileAndWeReadWhatPythonWrites) {
    const fs::path folder = fs::temp_directory_path() / ("tone-snapshot-interop-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path ours = folder / "ours.plist";
    const fs::path theirsBinary = folder / "theirs-binary.plist";
    const fs::path theirsXml = folder / "theirs-xml.plist";

    ToneSnapshot original = testing::extremeSnapshot();
    // plistlib's binary writer stores equal numbers once and counts 0.0 and -0.0 as equal, so
    // it would write -0.0 as 0.0; keep only the negative zero.
    original.parameters.erase("0");
    const auto bytes = original.encode();
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    std::ofstream(ours, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.value().data()), static_cast<std::streamsize>(bytes.value().size()));

    const std::string command = std::string("'") + RAVO_PYTHON3 + "' '" + RAVO_PLISTLIB_SCRIPT + "' '" +
                                ours.string() + "' '" + theirsBinary.string() + "' '" + theirsXml.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    for (const fs::path& theirs : {theirsBinary, theirsXml}) {
        SCOPED_TRACE(theirs.filename().string());
        auto decoded = readToneSnapshotForToneHost(theirs);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        testing::expectSameBits(original, decoded.value());
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace ravo
