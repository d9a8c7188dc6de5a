#pragma once
// Absolute URLs as the web view hands them over, read without the toolkit. The reading is strict:
// anything that is not plainly well formed gives nothing, and every caller treats nothing as
// "refuse", so a strange address can only ever be cancelled, never let through.
//
// Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ravo::desktop {

struct Url {
  std::string text;    // the whole text exactly as given
  std::string scheme;  // lower case, without the ":"
  bool hasAuthority = false;  // "//" followed the scheme (http, https, file); false for blob:, about:
  std::string user;    // as written, percent escapes kept
  std::optional<std::string> password;
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::optional<int> port;  // 0 to 65535 when written; absent when not written
  std::string path;    // as written; for blob: and the like everything up to "?" or "#"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"
};

// Reads an absolute URL; nothing when the text is not one.
std::optional<Url> parseUrl(std::string_view text);

// Scheme, host and port all equal; a missing port equals only a missing port.
bool sameOrigin(const Url& a, const Url& b);

}  // namespace ravo::desktop
