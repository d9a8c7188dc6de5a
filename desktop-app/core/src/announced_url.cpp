/*
 * Splits an announced address into scheme, host, port and fragment, and refuses the whole text at
 * the first part that breaks a rule. The parser takes the fragment off first, then the scheme,
 * then the authority; what follows is checked as path and query but not returned. The helpers hold
 * no state and judge one part each.
 */
#include "announced_url.h"

namespace ravo::desktop::announced {

namespace {
// Any port above this is out of range; stop counting there so long digit runs cannot overflow.
constexpr long kPortCeiling = 65536;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every character is unreserved, a sub-delimiter, one of `extra`, or a complete percent escape.
bool wellFormed(std::string_view part, std::string_view extra) {
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      // A percent sign needs two hex digits behind it: "%4" is refused, while "%41" passes and
      // both digits are skipped.
      if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || !isAlpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The outer optional says whether the text is a valid port, the inner one whether a port was
// given: "" is valid but absent, "80a" gives nothing at all.
std::optional<std::optional<long>> portOf(std::string_view digits) {
  if (digits.empty()) return std::optional<long>{};
  long value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    // From 65536 on no more digits are added, but the loop still looks at them, so "99999x" is
    // refused. Plain "99999" is cut to 65536 below.
    if (value < kPortCeiling) value = value * 10 + (c - '0');
  }
  return std::optional<long>{value < kPortCeiling ? value : kPortCeiling};
}
}  // namespace

std::optional<AnnouncedUrl> parseAnnouncedUrl(std::string_view text) {
  AnnouncedUrl url;
  // The fragment must come off first, since it may hold ":", "/" and "?" that the later searches
  // would take for separators. A second "#" is outside the allowed set and refuses the text.
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    const std::string_view fragment = text.substr(hash + 1);
    if (!wellFormed(fragment, ":@/?")) return std::nullopt;
    url.fragment = std::string(fragment);
    text = text.substr(0, hash);
  }

  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return std::nullopt;
  url.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // Without an authority there is no host to check.
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  const size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view pathAndQuery = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  const size_t question = pathAndQuery.find('?');
  if (!wellFormed(pathAndQuery.substr(0, question), ":@/")) return std::nullopt;
  if (question != std::string_view::npos && !wellFormed(pathAndQuery.substr(question + 1), ":@/?")) {
    return std::nullopt;
  }

  // Credentials have no place in a loopback announcement; refusing them keeps the origin simple.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // An address in brackets has colons of its own, so the port is looked for only after the "]".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const size_t portColon = authority.find(':');
    if (portColon != std::string_view::npos) {
      host = authority.substr(0, portColon);
      port = authority.substr(portColon + 1);
    }
    if (!wellFormed(host, "")) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  auto parsedPort = portOf(port);
  if (!parsedPort) return std::nullopt;
  url.host = std::string(host);
  url.port = *parsedPort;
  return url;
}

}  // namespace ravo::desktop::announced
