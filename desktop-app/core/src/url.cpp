/*
 * Splits an absolute URL into its parts and refuses text that does not fit, with nullopt as the
 * only error signal. parseUrl first checks the characters of the whole text, then cuts off scheme,
 * fragment, query and authority in that order, leaving the path. Later steps rely on the first
 * check, for example that each "%" starts a full escape. Scheme and host are stored in lower case,
 * which lets sameOrigin compare them directly.
 */
#include "ravo/desktop/url.h"

#include <algorithm>
#include <cctype>

namespace ravo::desktop {

namespace {
// A port has at most five digits (65535).
constexpr size_t kMaxPortDigits = 5;
constexpr int kMaxPort = 65535;

// The cast matters: passing a negative char to the cctype functions is undefined behaviour.
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Printable ASCII only, and none of the characters a browser always escapes; every "%" starts an
// escape of two hexadecimal digits.
bool hasOnlyUrlCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c <= ' ' || c > '~') return false;  // also refuses bytes above 127 (char may be signed)
    if (c == '"' || c == '<' || c == '>' || c == '\\') return false;
    // Both digits must lie inside the text: "%4" has size 2, so i + 2 is not below it and the text
    // is refused, while "%41" passes.
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
  }
  return true;
}

bool isSchemeText(std::string_view scheme) {
  if (scheme.empty() || !isAlpha(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Unreserved characters, escapes and sub-delimiters: what a registered host name may hold.
bool isHostNameText(std::string_view host) {
  // "%" can stand here alone because its two digits were already checked for the whole text.
  constexpr std::string_view kAllowed = "-._~!$&'()*+,;=%";
  return std::all_of(host.begin(), host.end(), [&](char c) {
    return isAlpha(c) || isDigit(c) || kAllowed.find(c) != std::string_view::npos;
  });
}

bool isIpv6Text(std::string_view inside) {
  if (inside.empty()) return false;
  return std::all_of(inside.begin(), inside.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; });
}

std::optional<int> readPort(std::string_view digits) {
  // The length cap also keeps value from overflowing. Five digits can still be too large: "65536"
  // passes here and is refused by the check after the loop.
  if (digits.empty() || digits.size() > kMaxPortDigits) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxPort) return std::nullopt;
  return value;
}

// "user:password@host:port"; the last "@" ends the user part, as browsers read it.
bool readAuthority(std::string_view authority, Url& url) {
  // In "a@b@host" the user is "a@b" and the host is "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    if (userInfo.find_first_of("[]") != std::string_view::npos) return false;
    const size_t colon = userInfo.find(':');
    // Without a colon the position is npos, so the whole user part becomes the user and password
    // stays unset.
    url.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userInfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    // For "[::1]:8080" close is 4: "::1" is checked, the host is stored with its brackets as
    // "[::1]", and ":8080" is left for the port.
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !isIpv6Text(authority.substr(1, close - 1))) return false;
    url.host = lowered(authority.substr(0, close + 1));
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the bracket, so "[::1]x" is refused.
      if (rest.front() != ':') return false;
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    // The first colon ends the host. In "a:1:2" the port text is "1:2", which readPort refuses.
    const size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (!isHostNameText(host)) return false;
    url.host = lowered(host);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (hasPort) {
    // "host:" with no digits is refused rather than read as "no port".
    url.port = readPort(portText);
    if (!url.port) return false;
  }
  return true;
}

// The web's own schemes always name a host.
bool needsHost(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}
}  // namespace

std::optional<Url> parseUrl(std::string_view text) {
  if (!hasOnlyUrlCharacters(text)) return std::nullopt;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !isSchemeText(text.substr(0, colon))) return std::nullopt;

  Url url;
  url.text = std::string(text);
  url.scheme = lowered(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment goes first because a "?" after "#" belongs to it: "x:a#b?c" has the fragment
  // "b?c" and no query.
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (fragment.find('#') != std::string_view::npos) return std::nullopt;
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.substr(0, 2) == "//") {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // With no slash the position is npos and all of rest is the authority, leaving an empty path.
    if (!readAuthority(rest.substr(0, slash), url)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (needsHost(url.scheme) && url.host.empty()) return std::nullopt;
  url.path = std::string(rest);
  return url;
}

bool sameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace ravo::desktop
