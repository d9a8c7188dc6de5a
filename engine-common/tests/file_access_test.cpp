/*
 * Checks how files are opened, read and created, and how system error numbers become texts for the
 * user. The tests build awkward paths on a real file system, such as a FIFO, looping links and an
 * overlong name, and compare the returned text with the expected wording. Results carry either a
 * value or an error, so each test establishes ok() before it relies on the value.
 */
#include "ravo/file_access.h"
#include "ravo/file_errors.h"

#include "engine_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ravo {
namespace {

namespace fs = std::filesystem;

// A fresh private folder, removed with everything in it.
struct Folder {
  // Must be declared before path: members are initialised in declaration order, and path is built
  // from made.path().
  testing::TemporaryFolder made;
  fs::path path = made.path();
};

mode_t modeOf(const fs::path& p) {
  struct stat info {};
  ::stat(p.c_str(), &info);
  return info.st_mode & 0777;
}

// The same error number can need two wordings. ENOSPC has its own text for a write but gets the
// general text for a read, just as EIO does, while ELOOP reads the same both ways.
TEST(FileErrorText, ReadsAndWritesAreWordedForWhatWasBeingDone) {
  const struct {
    int error;
    const char* read;
    const char* write;
  } cases[] = {
      {ENOENT, "The file does not exist.", "The file or folder does not exist."},
      {EACCES, "Permission to read the file was denied.", "Permission to write the file was denied."},
      {EISDIR, "The path names a folder, not a file.", "A folder is in the way of the file."},
      {ENOSPC, "The file could not be read.", "There is not enough space on the disk."},
      {ELOOP, "The path loops through symbolic links.", "The path loops through symbolic links."},
      {EIO, "The file could not be read.", "The file could not be written."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(fileErrorText(c.error, FileAccess::read), c.read);
    EXPECT_EQ(fileErrorText(c.error, FileAccess::write), c.write);
  }
}

TEST(OpenForReading, RefusesEverythingButARegularFileWithoutBlocking) {
  Folder folder;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
  // Each link names the other by a relative target, so resolving anything below loop-a never ends.
  // The first link dangles until the second one exists, which symlink creation allows.
  fs::create_directory_symlink("loop-b", folder.path / "loop-a");
  fs::create_directory_symlink("loop-a", folder.path / "loop-b");
  // Serves twice: as a parent that is not a folder, where "plain/below" gives the same text as an
  // absent file, and as the regular file that must open at the end.
  std::ofstream(folder.path / "plain") << "x";
  const struct {
    fs::path path;
    std::string text;
  } cases[] = {
      {folder.path / "fifo", "The path does not name a regular file."},  // would wait for a writer for good
      {"/dev/null", "The path does not name a regular file."},
      {folder.path, "The path names a folder, not a file."},
      {folder.path / "absent", "The file does not exist."},
      {folder.path / "plain" / "below", "The file does not exist."},
      {folder.path / "loop-a" / "x", "The path loops through symbolic links."},
      {folder.path / std::string(300, 'n'), "The file name or its path is too long."},
  };
  for (const auto& c : cases) {
    auto opened = openForReading(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error(), c.text) << c.path;
  }
  EXPECT_TRUE(openForReading(folder.path / "plain").ok());
}

TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
  Folder folder;
  const fs::path path = folder.path / "tone.plist";
  const std::string bytes(70'000, 'b');  // more than one read chunk
  std::ofstream(path, std::ios::binary) << bytes;
  // The limit is inclusive: 70,000 bytes pass with a limit of exactly 70,000, while 69,999 below
  // must give the caller's own text rather than a shortened result.
  for (uint64_t limit : {uint64_t{bytes.size()}, uint64_t{9'999'999}}) {
    auto read = readWholeFile(path, limit, "Too large.");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(std::string(read.value().begin(), read.value().end()), bytes);
  }
  auto oneShort = readWholeFile(path, bytes.size() - 1, "Too large.");
  ASSERT_FALSE(oneShort.ok());
  EXPECT_EQ(oneShort.error(), "Too large.");
  auto empty = readWholeFile(folder.path / "absent", 10, "Too large.");
  EXPECT_EQ(empty.error(), "The file does not exist.");
}

TEST(CreatePrivateFile, IsOwnerOnlyWhateverTheUmaskOrTheFileBefore) {
  Folder folder;
  // With a umask of 0 the system strips no permission bits, so 0600 has to come from the function
  // itself. The umask belongs to the whole process, hence it is restored before an assertion can
  // leave the test.
  const mode_t previous = ::umask(0);
  auto fresh = createPrivateFile(folder.path / "dry.wav");
  ::umask(previous);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(modeOf(folder.path / "dry.wav"), 0600u);

  std::ofstream(folder.path / "old.wav") << "previous contents";
  // Opening an existing file does not change its mode, so the 0644 set here would survive unless
  // the function tightens it. The size of 0 further down shows that the old contents are dropped
  // too.
  fs::permissions(folder.path / "old.wav", fs::perms(0644));
  auto reused = createPrivateFile(folder.path / "old.wav");
  ASSERT_TRUE(reused.ok()) << reused.error();
  EXPECT_EQ(modeOf(folder.path / "old.wav"), 0600u);
  EXPECT_EQ(fs::file_size(folder.path / "old.wav"), 0u);

  auto refused = createPrivateFile(folder.path / "missing" / "x.wav");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "The file or folder does not exist.");
}

}  // namespace
}  // namespace ravo
