/*
 * Checks that prepareLogFile opens an empty, owner-only desktop.log under a data folder and keeps
 * the log it replaces as previous.log. It returns an open descriptor, or a negative one with an
 * error text. The tests use real files in a scratch folder and close the descriptors they get,
 * since these belong to the caller.
 */
#include "ravo/desktop/log_files.h"

#include "scratch_folder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ravo::desktop {
namespace {

// One launch: prepare the log and write a line into it, as the service would.
void launchWriting(const std::filesystem::path& dataFolder, const std::string& line) {
  const LogOpening log = prepareLogFile(dataFolder);
  // A failed ASSERT returns from this helper alone; the calling test records the failure and goes
  // on.
  ASSERT_TRUE(log.error.empty()) << log.error;
  ASSERT_GE(log.fd, 0);
  ASSERT_EQ(::write(log.fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(log.fd);
}

TEST(LogFiles, CreatesPrivateFoldersAndAnEmptyPrivateLog) {
  ScratchFolder scratch;
  const auto data = scratch.path() / "share" / "RavoTone";
  const LogOpening log = prepareLogFile(data);
  ASSERT_TRUE(log.error.empty()) << log.error;
  ::close(log.fd);
  const auto logs = data / "logs";
  // `share` did not exist either, so the private mode must reach the parents created on the way
  // and not just the last folder.
  EXPECT_EQ(permissionBits(scratch.path() / "share"), 0700u);
  EXPECT_EQ(permissionBits(data), 0700u);
  EXPECT_EQ(permissionBits(logs), 0700u);
  EXPECT_EQ(permissionBits(logs / "desktop.log"), 0600u);
  EXPECT_EQ(std::filesystem::file_size(logs / "desktop.log"), 0u);
  EXPECT_FALSE(std::filesystem::exists(logs / "previous.log"));
}

TEST(LogFiles, ExactlyOneEarlierRunSurvives) {
  ScratchFolder scratch;
  const auto logs = scratch.path() / "logs";
  launchWriting(scratch.path(), "first run\n");
  launchWriting(scratch.path(), "second run\n");
  EXPECT_EQ(fileContents(logs / "previous.log"), "first run\n");
  EXPECT_EQ(fileContents(logs / "desktop.log"), "second run\n");

  // The third launch moves the second run to previous.log and the first run is gone, so logs do
  // not pile up.
  const LogOpening third = prepareLogFile(scratch.path());
  ASSERT_GE(third.fd, 0);
  ::close(third.fd);
  EXPECT_EQ(fileContents(logs / "previous.log"), "second run\n");
  EXPECT_EQ(fileContents(logs / "desktop.log"), "");
  EXPECT_EQ(permissionBits(logs / "desktop.log"), 0600u);
}

TEST(LogFiles, AFailedRotationStillGivesAFreshPrivateLog) {
  ScratchFolder scratch;
  const auto logs = scratch.path() / "logs";
  std::filesystem::create_directories(logs / "previous.log" / "in-the-way");  // cannot be replaced by a file
  {
    // The block closes the stream, so the old text is in the file before the log is prepared.
    std::ofstream old(logs / "desktop.log");
    old << "old run\n";
  }
  // Others may read this old file. A mode given to open applies only when the file is created, so
  // a log left in place by a failed rotation would keep these bits unless they are tightened
  // separately.
  std::filesystem::permissions(logs / "desktop.log", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write |
                                                         std::filesystem::perms::others_read);
  const LogOpening log = prepareLogFile(scratch.path());
  ASSERT_TRUE(log.error.empty()) << log.error;
  ::close(log.fd);
  EXPECT_EQ(fileContents(logs / "desktop.log"), "");
  EXPECT_EQ(permissionBits(logs / "desktop.log"), 0600u);
}

TEST(LogFiles, FolderOrFileProblemsAreLaunchErrors) {
  ScratchFolder scratch;
  {
    std::ofstream blocker(scratch.path() / "data");
  }
  // A regular file stands where the data folder should be, so `logs` cannot be created inside it.
  const LogOpening underFile = prepareLogFile(scratch.path() / "data");
  EXPECT_LT(underFile.fd, 0);
  EXPECT_FALSE(underFile.error.empty());

  // Neither folder can be moved aside, and a folder cannot be opened as the log.
  const auto blocked = scratch.path() / "blocked";
  std::filesystem::create_directories(blocked / "logs" / "desktop.log" / "child");
  // The child matters: a rename may replace an empty folder with another folder, but not one that
  // has entries.
  std::filesystem::create_directories(blocked / "logs" / "previous.log" / "child");
  const LogOpening cannotOpen = prepareLogFile(blocked);
  EXPECT_LT(cannotOpen.fd, 0);
  EXPECT_FALSE(cannotOpen.error.empty());
}

}  // namespace
}  // namespace ravo::desktop
