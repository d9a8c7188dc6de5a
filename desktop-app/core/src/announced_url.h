#pragma once
// The strict reader of the address the service announces in its ready file. It knows only the
// generic URL shape (scheme "://" authority path ? query # fragment) and rejects anything that a
// careful URL parser would refuse: characters outside the URL alphabet, broken percent escapes,
// a non-numeric port. Private to the supervisor; page navigation has its own parser.
#include <optional>
#include <string>
#include <string_view>

namespace ravo::desktop::announced {

struct AnnouncedUrl {
  std::string scheme;
  std::string host;
  std::optional<long> port;            // absent for "host" and "host:"; capped just above 65535
  std::optional<std::string> fragment;  // as written, percent escapes included
};

std::optional<AnnouncedUrl> parseAnnouncedUrl(std::string_view text);

}  // namespace ravo::desktop::announced
