/*
 * Writes real files into a scratch folder and reads them back through the tone host's and the song
 * engine's file readers. A good file must return the same snapshot bit for bit, and a bad path or
 * file must give a fixed text. The two readers are expected to differ only in the size limit, so
 * the other tests loop over both.
 */
#include "snapshot/property_list.h"
#include "snapshot/snapshot_file.h"

#include "snapshot_samples.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ravo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

class SnapshotFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name keeps tests of one run apart.
        folder_ = fs::temp_directory_path() /
                  ("tone-snapshot-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A later run can get the same name, so leftovers go first; mkfifo, for one, fails on an
        // existing path.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path path = folder_ / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A snapshot whose encoding is exactly `size` bytes, grown through its state.
    static ToneSnapshot snapshotEncodedAs(std::size_t size, Bytes& encoding) {
        ToneSnapshot snapshot = testing::extremeSnapshot();
        // The first guess leaves 1000 bytes for the other fields, so `size` must be at least 1000.
        // The filler is not a property list; the file readers are expected to return the state
        // without parsing it.
        snapshot.state.assign(size - 1000, 0x5A);
        // Each pass corrects the state by the bytes still missing: an encoding 49 bytes short adds
        // 49. Repeating is needed because the overhead can change with the length. On success
        // `encoding` holds the bytes of the returned snapshot.
        for (int attempt = 0; attempt < 8; ++attempt) {
            encoding = snapshot.encode().value();
            if (encoding.size() == size) return snapshot;
            snapshot.state.resize(snapshot.state.size() + size - encoding.size());
        }
        ADD_FAILURE() << "no encoding of exactly " << size << " bytes";
        return snapshot;
    }

    fs::path folder_;
};

TEST_F(SnapshotFileTest, ToneHostReadsUpTo9999999BytesAndRefusesOneMore) {
    Bytes largest;
    const ToneSnapshot fits = snapshotEncodedAs(9'999'999, largest);
    auto read = readToneSnapshotForToneHost(write("largest.plist", largest));
    ASSERT_TRUE(read.ok()) << read.error();
    testing::expectSameBits(fits, read.value());

    Bytes tooLarge;
    const ToneSnapshot over = snapshotEncodedAs(10'000'000, tooLarge);
    const fs::path path = write("too-large.plist", tooLarge);
    auto refused = readToneSnapshotForToneHost(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kSavedStateTooLarge);

    // The song engine has no such limit.
    auto songEngine = readToneSnapshotForSongEngine(path);
    ASSERT_TRUE(songEngine.ok()) << songEngine.error();
    testing::expectSameBits(over, songEngine.value());
}

TEST_F(SnapshotFileTest, NothingButARegularFileIsReadAndNothingBlocks) {
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a
    // reader that missed the file type would hang here rather than fail.
    const fs::path fifo = folder_ / "fifo.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        for (auto read : {&readToneSnapshotForToneHost, &readToneSnapshotForSongEngine}) {
            auto outcome = read(path);
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), "The path does not name a regular file.");
        }
    }
}

TEST_F(SnapshotFileTest, UnreadablePathsAndUndecodableFilesGiveTheirTexts) {
    const fs::path garbage = write("garbage.plist", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'});
    const fs::path empty = write("empty.plist", {});
    // The row below `garbage` uses a regular file as a folder. The system reports that differently
    // from a missing name, but the text must be the same. The empty file exists, so it fails in
    // decoding.
    const struct {
        fs::path path;
        std::string_view text;
    } cases[] = {
        {folder_ / "never-saved.plist", "The file does not exist."},
        {folder_ / "missing-folder" / "x.plist", "The file does not exist."},
        {garbage / "x.plist", "The file does not exist."},
        {folder_, "The path names a folder, not a file."},
        {garbage, kNotAPropertyList},
        {empty, kNotAPropertyList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        for (auto read : {&readToneSnapshotForToneHost, &readToneSnapshotForSongEngine}) {
            auto outcome = read(c.path);
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), c.text);
        }
    }
}

}  // namespace
}  // namespace ravo
