/*
 * Checks how version numbers are read and compared, and how a feed's XML becomes a list of offered
 * versions. The feed tests share one sample, kFeed: readAppcast() turns it into items, and
 * newerThan() picks from these the one to offer to a given running version. Unreadable feeds must
 * give an error, which is kept apart from a valid feed with no items.
 */
#include "ravo/updates/appcast.h"

#include <gtest/gtest.h>

namespace ravo::updates {
namespace {

TEST(Versions, CompareAsDottedNumbersNotAsText) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compareVersions(a, b)
  };
  // Parts left out count as zero, so 1.5 equals 1.5.0, and leading zeros do not matter: 1.02
  // equals 1.2.
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1}, {"1.5", "1.5.0", 0},   {"1.5.0.1", "1.5", 1}, {"0.1.0", "0.1.0", 0},
      {"2", "10", -1},        {"1.02", "1.2", 0},    {"1.5.0", "1.5.1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto a = readVersion(c.a);
    const auto b = readVersion(c.b);
    ASSERT_TRUE(a && b);
    const int order = compareVersions(*a, *b);
    // Reduces the result to -1, 0 or 1, because just the sign of compareVersions() is relied on.
    EXPECT_EQ((order > 0) - (order < 0), c.order);
  }
  // Each text breaks the form in one way: an empty part, a letter, a sign, a space or, in the
  // last, nine parts.
  for (const char* text : {"", "1.", ".1", "1..2", "1.5-beta", "v1.5", "-1", " 1.5", "1.2.3.4.5.6.7.8.9"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readVersion(text).has_value());
  }
}

// Five items, of which three can be read: the fourth has no numeric version and the fifth has its
// version outside the ravo namespace. The newest stands second, so neither the first nor the last
// place gives the right answer by luck.
constexpr const char* kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:ravo="urn:ravo-tone:updates">
  <channel>
    <title>Ravo Tone</title>
    <item>
      <title>1.5</title>
      <ravo:version>1.5.0</ravo:version>
      <ravo:displayVersion>1.5</ravo:displayVersion>
      <enclosure url="https://downloads.ravo-tone.example/RavoTone-1.5.0.tar.gz" length="1" type="application/gzip"/>
    </item>
    <item>
      <ravo:version>1.10.0</ravo:version>
      <enclosure url="https://downloads.ravo-tone.example/RavoTone-1.10.0.tar.gz"/>
    </item>
    <item><ravo:version>not-a-version</ravo:version></item>
    <item><version>9.9.9</version></item>
    <item><ravo:version>1.2.0</ravo:version></item>
  </channel>
</rss>)";

TEST(Appcast, ReadsOurItemsAndSkipsOnesWithoutAReadableVersionInOurNamespace) {
  const auto offered = readAppcast(kFeed);
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_EQ(offered.value().size(), 3u);
  EXPECT_EQ(offered.value()[0].displayVersion, "1.5");
  ASSERT_TRUE(offered.value()[0].downloadUrl.has_value());
  EXPECT_EQ(offered.value()[0].downloadUrl->text, "https://downloads.ravo-tone.example/RavoTone-1.5.0.tar.gz");
  EXPECT_EQ(offered.value()[1].displayVersion, "1.10.0") << "no display version: the version is shown";
  // The 1.2.0 item has no enclosure; it stays in the list without a download.
  EXPECT_FALSE(offered.value()[2].downloadUrl.has_value());
}

TEST(Appcast, TheNewestNewerItemWinsWhateverTheFeedOrder) {
  const auto offered = readAppcast(kFeed);
  ASSERT_TRUE(offered.ok());
  const auto newest = newerThan(offered.value(), "1.4.2");
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->version, "1.10.0");
  // 1.10 and 1.10.0 compare as equal, so nothing is offered.
  EXPECT_FALSE(newerThan(offered.value(), "1.10").has_value()) << "the same version is not newer";
  EXPECT_FALSE(newerThan(offered.value(), "2.0.0").has_value());
  EXPECT_TRUE(newerThan(offered.value(), "unknown").has_value()) << "an unreadable running version counts as 0";
}

TEST(Appcast, WhatIsNotAnRssChannelIsUnreadable) {
  const char* cases[] = {
      "",
      "<rss version=\"2.0\"><channel><item>",  // cut short
      "<feed><channel/></feed>",
      "<rss version=\"2.0\"/>",
      "not xml at all",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto offered = readAppcast(text);
    ASSERT_FALSE(offered.ok());
    EXPECT_EQ(offered.error(), kFeedUnreadable);
  }
  const auto empty = readAppcast("<rss version=\"2.0\"><channel/></rss>");
  ASSERT_TRUE(empty.ok()) << "a channel with nothing offered is a valid feed";
  EXPECT_TRUE(empty.value().empty());
}

}  // namespace
}  // namespace ravo::updates
