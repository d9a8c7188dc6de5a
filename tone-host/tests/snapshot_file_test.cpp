#include "snapshot/property_list.h"
#include "snapshot/snapshot_file.h"

#include "snapshot_samples.h"

#include <gtest/gtest.h>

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
        folder_ = fs::temp_directory_path() /
                  ("tone-snapshot-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A snapshot whose encoding is exactly `size` bytes, grown through its state.
    static ToneSnapshot snapshotEncodedAs(std::size_t size, Bytes& encoding) {
        ToneSnapshot snapshot = testing::extremeSnapshot();
        snapshot.state.assign(size - 1000, 0x5A);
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

TEST_F(SnapshotFileTest, ASourceThatNeverEndsIsReadOnlyUpToTheLimit) {
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    auto read = readWholeFile("/dev/zero", 1000, kSavedStateTooLarge);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), kSavedStateTooLarge);
    auto toneHost = readToneSnapshotForToneHost("/dev/zero");
    ASSERT_FALSE(toneHost.ok());
    EXPECT_EQ(toneHost.error(), kSavedStateTooLarge);
}

TEST_F(SnapshotFileTest, UnreadablePathsAndUndecodableFilesGiveTheirTexts) {
    const fs::path garbage = write("garbage.plist", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'});
    const fs::path empty = write("empty.plist", {});
    const struct {
        fs::path path;
        std::string_view text;
    } cases[] = {
        {folder_ / "never-saved.plist", kFileMissing},
        {folder_ / "missing-folder" / "x.plist", kFileMissing},
        {garbage / "x.plist", kFileMissing},
        {folder_, kFileIsFolder},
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

TEST_F(SnapshotFileTest, ReadsExactlyWhatWasWritten) {
    const Bytes bytes = testing::extremeSnapshot().encode().value();
    const fs::path path = write("tone.plist", bytes);
    for (std::uint64_t limit : {std::uint64_t{bytes.size()}, std::uint64_t{9'999'999}}) {
        auto read = readWholeFile(path, limit, kSavedStateTooLarge);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value(), bytes);
    }
    auto oneShort = readWholeFile(path, bytes.size() - 1, kSavedStateTooLarge);
    ASSERT_FALSE(oneShort.ok());
    EXPECT_EQ(oneShort.error(), kSavedStateTooLarge);
}

}  // namespace
}  // namespace ravo
