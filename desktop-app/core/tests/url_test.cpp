#include "ravo/desktop/url.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

struct Parsed {
  const char* text;
  const char* scheme;
  const char* host;
  std::optional<int> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(Url, ReadsTheParts) {
  const Parsed cases[] = {
      {"http://127.0.0.1:8123", "http", "127.0.0.1", 8123, "", std::nullopt, std::nullopt},
      {"http://127.0.0.1:8123/", "http", "127.0.0.1", 8123, "/", std::nullopt, std::nullopt},
      {"http://127.0.0.1:8123/#token", "http", "127.0.0.1", 8123, "/", std::nullopt, "token"},
      {"https://www.example.com/feedback/?product=Ravo%20Tone", "https", "www.example.com", std::nullopt,
       "/feedback/", "product=Ravo%20Tone", std::nullopt},
      {"HTTP://WWW.Example.COM/School/", "http", "www.example.com", std::nullopt, "/School/", std::nullopt,
       std::nullopt},
      {"http://h:0/", "http", "h", 0, "/", std::nullopt, std::nullopt},
      {"http://h:65535", "http", "h", 65535, "", std::nullopt, std::nullopt},
      {"http://h/a?", "http", "h", std::nullopt, "/a", "", std::nullopt},
      {"http://h/a#", "http", "h", std::nullopt, "/a", std::nullopt, ""},
      {"http://h?q#f", "http", "h", std::nullopt, "", "q", "f"},
      {"http://h/a#f?not-a-query/", "http", "h", std::nullopt, "/a", std::nullopt, "f?not-a-query/"},
      {"http://[::1]:80/x", "http", "[::1]", 80, "/x", std::nullopt, std::nullopt},
      {"http://[FE80::1]/", "http", "[fe80::1]", std::nullopt, "/", std::nullopt, std::nullopt},
      {"blob:http://127.0.0.1:8123/5f0c", "blob", "", std::nullopt, "http://127.0.0.1:8123/5f0c", std::nullopt,
       std::nullopt},
      {"about:blank", "about", "", std::nullopt, "blank", std::nullopt, std::nullopt},
      {"file:///tmp/a.wav", "file", "", std::nullopt, "/tmp/a.wav", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parseUrl(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->text, c.text);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

TEST(Url, TheLastAtSignEndsTheUserPart) {
  const auto url = parseUrl("http://127.0.0.1:8123@evil.example:9/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, "evil.example");
  EXPECT_EQ(url->port, 9);
  EXPECT_EQ(url->user, "127.0.0.1");
  EXPECT_EQ(url->password, "8123");

  const auto plain = parseUrl("https://ann@example.com/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->user, "ann");
  EXPECT_FALSE(plain->password.has_value());
  EXPECT_EQ(plain->host, "example.com");
}

TEST(Url, RefusesWhatIsNotPlainlyWellFormed) {
  const char* cases[] = {
      "",
      "127.0.0.1:8123",          // no scheme (the digits cannot start one)
      "/relative/path",
      "://h/",
      "1http://h/",
      "ht tp://h/",
      "http://h/a b",            // space
      "http://h/\t",
      "http://h/caf\xc3\xa9",    // not ASCII
      "http://h/a\\b",
      "http://h/<script>",
      "http://h/\"q\"",
      "http://h/%zz",
      "http://h/%4",
      "http://h:/",              // a colon without digits
      "http://h:65536/",
      "http://h:123456/",
      "http://h:8o/",
      "http://h:-1/",
      "http:///path",            // the web's schemes need a host
      "http:h/path",
      "https:",
      "http://[::1/",
      "http://[]/",
      "http://[::1]x/",
      "http://[g::1]/",
      "http://h[1]/",
      "http://a/#one#two",
      "http://us[er@h/",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseUrl(text).has_value());
  }
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123/studio?x#y", true},
      {"http://127.0.0.1:8123", "HTTP://127.0.0.1:8123/", true},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8124/", false},
      {"http://127.0.0.1:8123", "https://127.0.0.1:8123/", false},
      {"http://127.0.0.1:8123", "http://localhost:8123/", false},
      {"http://127.0.0.1:8123", "http://127.0.0.1/", false},
      {"http://127.0.0.1", "http://127.0.0.1/", true},
      {"http://127.0.0.1", "http://127.0.0.1:80/", false},  // a missing port equals only a missing port
      {"http://127.0.0.1:8123", "http://x@127.0.0.1:8123/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const auto a = parseUrl(c.a);
    const auto b = parseUrl(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(sameOrigin(*a, *b), c.same);
    EXPECT_EQ(sameOrigin(*b, *a), c.same);
  }
}

}  // namespace
}  // namespace ravo::desktop
