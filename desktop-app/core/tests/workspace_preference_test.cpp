/*
 * Checks the workspace preference against an in-memory store: which stored texts read as studio,
 * which modes a save accepts, what a save answers when its write is lost, and how throw-away smoke
 * domains are named. The two table tests give every row a fresh store, so no value or write count
 * carries over.
 */
#include "ravo/desktop/workspace_preference.h"

#include "memory_store.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace ravo::desktop {
namespace {

TEST(WorkspacePreference, ModeIsStudioOnlyForExactlyStudio) {
  struct Case {
    std::optional<std::string> stored;
    const char* mode;
  };
  const Case cases[] = {
      {std::nullopt, "play"}, {"studio", "studio"}, {"play", "play"},      {"Studio", "play"},
      {"studio ", "play"},    {"", "play"},         {"invalid", "play"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(nothing)"));
    MemoryStore store;
    // The first row leaves the key out altogether, which is a different state from the row that
    // stores an empty text.
    if (c.stored) store.values[kWorkspaceModeKey] = *c.stored;
    EXPECT_EQ(RavoWorkspacePreference(store).mode(), c.mode);
  }
}

TEST(WorkspacePreference, SaveStoresOnlyTheTwoModes) {
  struct Case {
    const char* mode;
    bool saved;
  };
  const Case cases[] = {{"studio", true}, {"play", true}, {"invalid", false}, {"", false}, {"STUDIO", false},
                        {"play ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    MemoryStore store;
    // Starting from studio makes a refused save visible: had "invalid" erased the value, the mode
    // would read as play.
    store.values[kWorkspaceModeKey] = "studio";
    RavoWorkspacePreference preference(store);
    EXPECT_EQ(preference.save(c.mode), c.saved);
    EXPECT_EQ(store.writes, c.saved ? 1 : 0);  // refused modes are never written
    EXPECT_EQ(preference.mode(), c.saved ? std::string(c.mode) : "studio");
  }
}

TEST(WorkspacePreference, SaveAnswersWhetherTheModeReadsBack) {
  MemoryStore store;
  store.dropWrites = true;
  RavoWorkspacePreference preference(store);
  EXPECT_FALSE(preference.save("studio"));
  // Nothing stored reads as "play", so saving "play" reads back even when the write is lost.
  EXPECT_TRUE(preference.save("play"));
}

TEST(WorkspacePreference, SmokeDomainsAreFreshAndNamedByAnUpperCaseUuid) {
  const std::regex shape("RavoTone\\.Workspace\\.Smoke\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  // A set drops duplicates, so it reaches eight entries only when all eight names differ.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string domain = newSmokeWorkspaceDomain();
    EXPECT_TRUE(std::regex_match(domain, shape)) << domain;
    seen.insert(domain);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace ravo::desktop
