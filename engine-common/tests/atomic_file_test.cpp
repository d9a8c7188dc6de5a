/*
 * Exercises the atomic write, folder creation and clean-up helpers against real files, in a
 * scratch folder that each test makes for itself. The helpers report success as an empty optional
 * and failure as a text, so the tests compare with nullopt or with the exact wording. After a
 * write the tests look at the folder as well as the file, because a leftover temporary would show
 * up only as an extra directory entry.
 */
#include "ravo/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace ravo {
namespace {

namespace fs = std::filesystem;

// The process id and the test name together keep concurrent runs and neighbouring tests apart. The
// destructor also runs when an ASSERT returns early, so a failed test leaves nothing behind.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("ravo-atomic-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t modeOf(const fs::path& p) {
  struct stat info {};
  ::stat(p.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(WriteFileAtomically, ReplacesWholeWithTheGivenPermissionsAndLeavesNoTemporaries) {
  Folder folder;
  const fs::path file = folder.path / "take.json";
  ASSERT_EQ(writeFileAtomically(file, "first", 0600), std::nullopt);
  ASSERT_EQ(writeFileAtomically(file, "second, longer", 0600), std::nullopt);
  EXPECT_EQ(contents(file), "second, longer");
  EXPECT_EQ(modeOf(file), 0600u);
  // One entry means that take.json is alone: a temporary from either write would raise the count
  // to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomically, FailureLeavesTheTargetAlone) {
  Folder folder;
  EXPECT_EQ(writeFileAtomically(folder.path / "missing" / "x.plist", "x", 0600),
            std::optional<std::string>("The file or folder does not exist."));
  fs::create_directory(folder.path / "occupied");
  // A folder already holds the target name, so the write must fail, keep the folder and remove its
  // own temporary.
  EXPECT_TRUE(writeFileAtomically(folder.path / "occupied", "x", 0600).has_value());
  EXPECT_TRUE(fs::is_directory(folder.path / "occupied"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST(CreateFolders, MakesOwnerOnlyFoldersAndAcceptsExistingOnes) {
  Folder folder;
  const fs::path deep = folder.path / "a" / "b" / "c";
  ASSERT_EQ(createFolders(deep, 0700), std::nullopt);
  EXPECT_EQ(modeOf(folder.path / "a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(createFolders(deep, 0700), std::nullopt);
  std::ofstream(folder.path / "file") << "x";
  EXPECT_EQ(createFolders(folder.path / "file" / "sub", 0700), std::optional<std::string>("A file is in the way of the folder."));
}

TEST(RemoveStaleTemporaries, RemovesOnlyWhatAnInterruptedAtomicWriteLeft) {
  Folder folder;
  const char* stale[] = {".clean.plist.a1B2c3", ".take.json.ZZZZZZ"};
  // Each name misses the pattern of a leading dot plus a six-character alphanumeric suffix by one
  // detail: no dot, no suffix, five characters, or a hyphen as the sixth.
  const char* kept[] = {"clean.plist", ".hidden", ".clean.plist.a1B2c", ".clean.plist.a1B2c-", "x.plist.a1B2c3"};
  for (const char* name : stale) std::ofstream(folder.path / name) << "half";
  for (const char* name : kept) std::ofstream(folder.path / name) << "keep";
  // The name matches the pattern, but a folder is not a leftover of a file write and must stay.
  fs::create_directory(folder.path / ".folder.abcdef");
  removeStaleTemporaries(folder.path);
  for (const char* name : stale) EXPECT_FALSE(fs::exists(folder.path / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(folder.path / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder.path / ".folder.abcdef"));
  removeStaleTemporaries(folder.path / "absent");  // nothing to do, and no failure
}

}  // namespace
}  // namespace ravo
