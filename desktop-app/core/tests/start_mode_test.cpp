#include "ravo/desktop/start_mode.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

const std::filesystem::path kWorking = "/home/ann/work";

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  ServiceLaunchMode mode;
  std::optional<std::filesystem::path> smoke;
};

TEST(StartMode, ScansTheThreeFlags) {
  using M = ServiceLaunchMode;
  const Case cases[] = {
      {"no arguments", {}, M::normal, std::nullopt},
      {"unrelated arguments", {"--verbose", "x"}, M::normal, std::nullopt},
      {"studio", {"--smoke-test", "/tmp/r.json"}, M::studioSmoke, "/tmp/r.json"},
      {"companion", {"--companion-smoke-test", "/tmp/c.json"}, M::companionSmoke, "/tmp/c.json"},
      {"read-only", {"--companion-readonly-smoke-test", "/tmp/o.json"}, M::readOnlyCompanionSmoke, "/tmp/o.json"},
      {"flag as the last argument", {"--smoke-test"}, M::normal, std::nullopt},
      {"flag last after others", {"a", "b", "--companion-smoke-test"}, M::normal, std::nullopt},
      {"relative path", {"--smoke-test", "out/r.json"}, M::studioSmoke, kWorking / "out/r.json"},
      {"first occurrence only", {"--smoke-test", "/a", "--smoke-test", "/b"}, M::studioSmoke, "/a"},
      {"first occurrence last, a later one cannot exist", {"x", "--smoke-test"}, M::normal, std::nullopt},
      // The read-only flag comes last in table order, so its path wins wherever it stands.
      {"read-only before studio",
       {"--companion-readonly-smoke-test", "/A", "--smoke-test", "/B"},
       M::readOnlyCompanionSmoke,
       "/A"},
      {"studio before companion", {"--smoke-test", "/B", "--companion-smoke-test", "/C"}, M::companionSmoke, "/C"},
      {"companion before studio", {"--companion-smoke-test", "/C", "--smoke-test", "/B"}, M::companionSmoke, "/C"},
      {"companion and read-only",
       {"--companion-readonly-smoke-test", "/A", "--companion-smoke-test", "/C"},
       M::readOnlyCompanionSmoke,
       "/A"},
      {"a trailing read-only flag leaves the studio test",
       {"--smoke-test", "/B", "--companion-readonly-smoke-test"},
       M::studioSmoke,
       "/B"},
      // The argument after a flag is its path, even when it looks like another flag.
      {"flag as a path", {"--smoke-test", "--companion-smoke-test", "/C"}, M::companionSmoke, "/C"},
      {"flag as a path, alone", {"--companion-smoke-test", "--smoke-test"}, M::companionSmoke,
       kWorking / "--smoke-test"},
      {"exact spelling only", {"--smoke-tests", "/x", "--SMOKE-TEST", "/y"}, M::normal, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StartMode start = scanCommandLine(c.arguments, kWorking);
    EXPECT_EQ(start.mode(), c.mode);
    EXPECT_EQ(start.smoke, c.smoke);
    EXPECT_EQ(start.isSmoke(), c.mode != M::normal);
    EXPECT_EQ(start.showsWindowAtStart(), c.mode == M::normal);
    EXPECT_EQ(start.companionSmoke, c.mode == M::companionSmoke || c.mode == M::readOnlyCompanionSmoke);
    EXPECT_EQ(start.companionReadOnly, c.mode == M::readOnlyCompanionSmoke);
  }
}

}  // namespace
}  // namespace ravo::desktop
