/*
 * Pins down a key=value text format and a store that keeps one such file per domain. The encoder
 * and decoder are checked first as plain functions; the store tests then work in a scratch folder
 * and compare return values with the files and permission bits found on disk.
 */
#include "ravo/desktop/key_file_store.h"

#include "scratch_folder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace ravo::desktop {
namespace {

TEST(KeyFile, EscapesWhatWouldBreakALine) {
  struct Case {
    std::string key;
    std::string value;
    std::string line;
  };
  // The row whose value is a backslash followed by the letter n shows why the backslash needs its
  // own escape: it is written with two backslashes, so it cannot be read back as a line feed. The
  // equals sign is escaped in the key so that the first bare one marks the split.
  const Case cases[] = {
      {"RavoWorkspaceModeV1", "studio", "RavoWorkspaceModeV1=studio\n"},
      {"k", "", "k=\n"},
      {"k", "two\nlines", "k=two\\nlines\n"},
      {"k", "back\\slash", "k=back\\\\slash\n"},
      {"k", "cr\r", "k=cr\\r\n"},
      {"a=b", "c=d", "a\\=b=c\\=d\n"},
      {"k", "\\n", "k=\\\\n\n"},
      {"", "empty key", "=empty key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::map<std::string, std::string> entries{{c.key, c.value}};
    EXPECT_EQ(encodeKeyFile(entries), c.line);
    EXPECT_EQ(decodeKeyFile(c.line), entries);
  }
}

TEST(KeyFile, SkipsLinesThatDoNotReadBackCleanly) {
  // Three of the seven lines survive. The unknown escape \q and the lone backslash at a line end
  // each drop their whole line, while x=a=b is kept: it splits at the first equals sign, giving
  // the value a=b.
  const std::map<std::string, std::string> expected{{"good", "1"}, {"last", "no line feed"}, {"x", "a=b"}};
  EXPECT_EQ(decodeKeyFile("no separator\n"
                          "good=1\n"
                          "\n"
                          "bad=escape\\q\n"
                          "trailing=backslash\\\n"
                          "x=a=b\n"
                          "last=no line feed"),
            expected);
  // A repeated key is not an error; the later line replaces the earlier one.
  const std::map<std::string, std::string> lastWins{{"k", "2"}};
  EXPECT_EQ(decodeKeyFile("k=1\nk=2\n"), lastWins);
}

TEST(KeyFileStore, KeepsValuesInOnePrivateFilePerDomain) {
  ScratchFolder scratch;
  const auto folder = scratch.path() / "config" / "RavoTone";
  KeyFileStore store(folder, kStandardDomain);
  EXPECT_FALSE(store.getString("RavoWorkspaceModeV1").has_value());
  EXPECT_FALSE(std::filesystem::exists(folder));  // reading creates nothing

  ASSERT_TRUE(store.setString("RavoWorkspaceModeV1", "studio"));
  ASSERT_TRUE(store.setString("other", "multi\nline \\ value"));
  EXPECT_EQ(store.file(), folder / "RavoTone.conf");
  // Both modes leave group and others with no access at all.
  EXPECT_EQ(permissionBits(folder), 0700u);
  EXPECT_EQ(permissionBits(store.file()), 0600u);
  // Setting the second key kept the first, so a write carries over the entries already in the
  // file.
  EXPECT_EQ(fileContents(store.file()), "RavoWorkspaceModeV1=studio\nother=multi\\nline \\\\ value\n");

  // A second store on the same domain (the next run) reads the same values.
  const KeyFileStore nextRun(folder, kStandardDomain);
  EXPECT_EQ(nextRun.getString("RavoWorkspaceModeV1"), "studio");
  EXPECT_EQ(nextRun.getString("other"), "multi\nline \\ value");

  ASSERT_TRUE(store.setString("RavoWorkspaceModeV1", "play"));
  // nextRun was built and read before this write, so it passes only if getString picks up the
  // file's current content.
  EXPECT_EQ(nextRun.getString("RavoWorkspaceModeV1"), "play");
  EXPECT_EQ(nextRun.getString("other"), "multi\nline \\ value");

  // Domains do not see each other, and removing one leaves the other.
  KeyFileStore smoke(folder, "RavoTone.Workspace.Smoke.0F2C7B1E-9A4D-4C55-8D0E-6B3A2F1C9E70");
  ASSERT_TRUE(smoke.setString("RavoWorkspaceModeV1", "studio"));
  EXPECT_EQ(store.getString("RavoWorkspaceModeV1"), "play");
  smoke.removeDomain();
  EXPECT_FALSE(std::filesystem::exists(smoke.file()));
  EXPECT_FALSE(smoke.getString("RavoWorkspaceModeV1").has_value());
  EXPECT_EQ(store.getString("RavoWorkspaceModeV1"), "play");
  smoke.removeDomain();  // removing an absent domain is fine
}

TEST(KeyFileStore, DomainNamesStayInsideTheFolder) {
  struct Case {
    const char* domain;
    bool valid;
  };
  const Case cases[] = {
      {"RavoTone", true},
      {"RavoTone.Workspace.Smoke.0F2C7B1E-9A4D-4C55-8D0E-6B3A2F1C9E70", true},
      {"a_b-c.d", true},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"../escape", false},
      {"a/b", false},
      {"with space", false},
      {"new\nline", false},
  };
  ScratchFolder scratch;
  const auto folder = scratch.path() / "inner";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(KeyFileStore::isValidDomain(c.domain), c.valid);
    KeyFileStore store(folder, c.domain);
    // A store can be constructed with an invalid domain; the refusal shows in its operations, with
    // false from a write and no value from a read.
    EXPECT_EQ(store.setString("k", "v"), c.valid);
    EXPECT_EQ(store.getString("k").has_value(), c.valid);
    // Called for refused domains too, where it must return without throwing.
    store.removeDomain();
  }
  // This is where the domain "../escape" would land if it were used as a file name: one level
  // above `inner`.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "escape.conf"));
}

TEST(KeyFileStore, AFileThatCannotBeReadIsNeverOverwritten) {
  ScratchFolder scratch;
  KeyFileStore store(scratch.path(), kStandardDomain);
  // Treating an unreadable file as an empty store would let the next write replace it and lose its
  // content, so setString has to fail and leave it in place.
  std::filesystem::create_directories(store.file());  // something that is not a regular file
  EXPECT_FALSE(store.getString("k").has_value());
  EXPECT_FALSE(store.setString("k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(store.file()));
}

TEST(KeyFileStore, AWriteThatCannotBeMadeIsReported) {
  ScratchFolder scratch;
  const auto blocker = scratch.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  // The store's folder would lie beneath a regular file, so it cannot be created, and that failure
  // must come back as false.
  KeyFileStore store(blocker / "RavoTone", kStandardDomain);
  EXPECT_FALSE(store.setString("k", "v"));
  EXPECT_FALSE(store.getString("k").has_value());
}

}  // namespace
}  // namespace ravo::desktop
