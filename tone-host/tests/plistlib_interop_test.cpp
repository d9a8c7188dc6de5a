// A file this codec writes must read with an independent property-list reader (Python's
// plistlib), and what that library writes, binary or XML, must decode here to the same record.

#include "snapshot/full_state.h"
#include "snapshot/tone_snapshot.h"
#include "snapshot/snapshot_file.h"

#include "snapshot_samples.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Python stores a date as the nearest 64-bit real to its seconds from 2001, as Apple's writer
// does; such a state reads to the microsecond, before 2001 too, and a UID reads as its value.
TEST(PlistlibInterop, DatesAndUidsPythonWritesReadExactly) {
    using platform::plist::Date;
    using platform::plist::Dictionary;
    using platform::plist::Uid;
    const fs::path state = fs::temp_directory_path() / ("plug-in-state-dates-" + std::to_string(::getpid()));
    const std::string script =
        "import datetime as d, plistlib as p, sys; open(sys.argv[1], \"wb\").write(p.dumps({"
        "\"saved\": d.datetime(2024, 5, 6, 7, 8, 9, 123457), "
        "\"just before\": d.datetime(2001, 1, 1) - d.timedelta(microseconds=500000), "
        "\"long ago\": d.datetime(1977, 8, 9, 10, 11, 12, 999999), "
        "\"object\": p.UID(5)}, fmt=p.FMT_BINARY))";
    const std::string command = std::string("'") + RAVO_PYTHON3 + "' -c '" + script + "' '" + state.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(state, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(state);
    auto read = fullStateFromBytes(bytes);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), (Dictionary{{"saved", Date{736672089, 123457}},
                                        {"just before", Date{-1, 500000}},
                                        {"long ago", Date{-738337728, 999999}},
                                        {"object", Uid{5}}}));
}

}  // namespace
}  // namespace ravo
