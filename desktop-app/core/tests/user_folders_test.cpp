#include "ravo/desktop/user_folders.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

struct Case {
  const char* name;
  UserFolders folders;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> config;
};

TEST(UserFolders, FollowsTheXdgHomesWithTheHomeFolderAsFallback) {
  const Case cases[] = {
      {"home only", {"/home/ann", "", ""}, "/home/ann/.local/share/RavoTone", "/home/ann/.config/RavoTone"},
      {"xdg homes", {"/home/ann", "/data", "/conf"}, "/data/RavoTone", "/conf/RavoTone"},
      {"xdg homes without home", {"", "/data", "/conf"}, "/data/RavoTone", "/conf/RavoTone"},
      {"relative xdg homes are ignored", {"/home/ann", "data", "conf"}, "/home/ann/.local/share/RavoTone",
       "/home/ann/.config/RavoTone"},
      {"no home", {"", "", ""}, std::nullopt, std::nullopt},
      {"relative home", {"home/ann", "", ""}, std::nullopt, std::nullopt},
      {"only a data home", {"", "/data", ""}, "/data/RavoTone", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(userDataFolder(c.folders), c.data);
    EXPECT_EQ(userConfigFolder(c.folders), c.config);
  }
}

}  // namespace
}  // namespace ravo::desktop
