#include "ravo/desktop/navigation_policy.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

constexpr const char* kHost = "www.example.com";

TEST(WebsiteLinkPolicy, AllowsOnlyTheThreeExactAddresses) {
  const WebsiteLinkPolicy links(kHost);
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www.example.com/app/", true},
      {"https://www.example.com/school/", true},
      {"https://www.example.com/feedback/?product=Ravo%20Tone", true},
      {"https://www.example.com/school/#top", false},
      {"https://www.example.com/school", false},
      {"https://www.example.com/school/?x=1", false},
      {"http://www.example.com/school/", false},
      {"https://WWW.example.com/school/", false},
      {"https://www.example.com:443/school/", false},
      {"https://www.example.com/feedback/", false},
      {"https://www.example.com/feedback/?product=Ravo Tone", false},
      {"https://www.example.com/feedback/?product=Ravo%20Tone&x=1", false},
      {"https://example.com/app/", false},
      {"https://www.example.com/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(links.allows(c.url), c.allowed);
  }
}

TEST(WebsiteLinkPolicy, TheHostIsConfiguration) {
  const WebsiteLinkPolicy links("ravo.example.org");
  EXPECT_TRUE(links.allows("https://ravo.example.org/app/"));
  EXPECT_FALSE(links.allows("https://www.example.com/app/"));
}

TEST(NavigationPolicy, KeepsTheViewOnTheService) {
  using D = NavigationDecision;
  const WebsiteLinkPolicy links(kHost);
  const auto origin = parseUrl("http://127.0.0.1:8123");
  ASSERT_TRUE(origin.has_value());
  struct Case {
    const char* name;
    NavigationAction action;
    bool ready;
    D decision;
  };
  const Case cases[] = {
      {"no url", {"", false, true}, true, D::cancel},
      {"no url, download", {"", true, false}, true, D::cancel},
      {"the page", {"http://127.0.0.1:8123/#0123456789abcdef0123456789abcdef", false, false}, true, D::allow},
      {"a page link", {"http://127.0.0.1:8123/studio?x=1", false, true}, true, D::allow},
      {"the page before ready", {"http://127.0.0.1:8123/", false, false}, false, D::cancel},
      {"another port", {"http://127.0.0.1:9999/", false, true}, true, D::cancel},
      {"no port", {"http://127.0.0.1/", false, true}, true, D::cancel},
      {"localhost", {"http://localhost:8123/", false, true}, true, D::cancel},
      {"https", {"https://127.0.0.1:8123/", false, true}, true, D::cancel},
      {"user part hiding another host", {"http://127.0.0.1:8123@evil.example/", false, true}, true, D::cancel},
      {"unreadable url", {"http://127.0.0.1:8123/a b", false, true}, true, D::cancel},
      {"service blob download", {"blob:http://127.0.0.1:8123/6a1f", true, false}, true, D::download},
      {"service blob download by click", {"blob:http://127.0.0.1:8123/6a1f", true, true}, true, D::download},
      {"service blob, not a download", {"blob:http://127.0.0.1:8123/6a1f", false, false}, true, D::cancel},
      {"blob of another port", {"blob:http://127.0.0.1:81234/6a1f", true, false}, true, D::cancel},
      {"blob without the slash", {"blob:http://127.0.0.1:8123", true, false}, true, D::cancel},
      {"blob before ready", {"blob:http://127.0.0.1:8123/6a1f", true, false}, false, D::cancel},
      {"service page marked download", {"http://127.0.0.1:8123/export.zip", true, false}, true, D::allow},
      {"maker page clicked", {"https://www.example.com/school/", false, true}, true, D::openInBrowser},
      {"maker page clicked before ready", {"https://www.example.com/app/", false, true}, false, D::openInBrowser},
      {"maker page by script", {"https://www.example.com/school/", false, false}, true, D::cancel},
      {"maker page with fragment", {"https://www.example.com/school/#x", false, true}, true, D::cancel},
      {"feedback clicked", {"https://www.example.com/feedback/?product=Ravo%20Tone", false, true}, true,
       D::openInBrowser},
      {"other site clicked", {"https://other.example/", false, true}, true, D::cancel},
      {"about blank", {"about:blank", false, false}, true, D::cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decideNavigation(c.action, c.ready ? origin : std::nullopt, links), c.decision);
  }
}

}  // namespace
}  // namespace ravo::desktop
