/*
 * Turns the XML text of an update feed into a list of offered versions and picks the newest one
 * above the running version. `readAppcast` parses the text with libxml2 and hands each RSS item to
 * `readItem`, which copies what it needs into plain strings, so nothing returned points into the
 * XML tree. `newerThan` then works on that list. Both steps rely on `readVersion`, so an item
 * accepted while reading can also be compared later. The feed's signature is not looked at here;
 * the feed updater checks it before it passes the text in.
 */
#include "ravo/updates/appcast.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace ravo::updates {

namespace {

// A version has at most this many parts; longer texts are not versions of ours.
constexpr size_t kMaxVersionParts = 8;

// Owns the parsed tree. Every `xmlNode` pointer used below belongs to it and dies with it.
struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// The node type is tested first because the whitespace between elements arrives as text nodes,
// which carry a name of their own.
bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// RSS's own elements have no namespace; ours are in kAppcastNamespace.
bool isRss(const xmlNode* node, const char* name) { return named(node, name) && node->ns == nullptr; }
bool isOurs(const xmlNode* node, const char* name) {
  return named(node, name) && node->ns != nullptr && node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), kAppcastNamespace) == 0;
}

// Looks at direct children only and returns the first match, so a repeated element further down is
// ignored.
const xmlNode* child(const xmlNode* parent, bool (*matches)(const xmlNode*, const char*), const char* name) {
  for (const xmlNode* node = parent->children; node != nullptr; node = node->next) {
    if (matches(node, name)) return node;
  }
  return nullptr;
}

std::string trimmed(std::string text) {
  constexpr const char* kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  // Text of nothing but white space becomes empty here; otherwise both searches below are sure to
  // find a character. For "  1.2\n" they give positions 2 and 4, hence a length of 3.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// libxml2 returns an allocated copy that the caller must release with `xmlFree`, so the text is
// copied before that.
std::string textOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return trimmed(std::move(text));
}

// An absent attribute gives nothing, while one that is present but blank gives an empty string.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return trimmed(std::move(text));
}

std::optional<OfferedVersion> readItem(const xmlNode* item) {
  const xmlNode* version = child(item, isOurs, "version");
  if (version == nullptr) return std::nullopt;
  OfferedVersion offered;
  offered.version = textOf(version);
  // Keeps text that is no version out of the list.
  if (!readVersion(offered.version)) return std::nullopt;
  const xmlNode* display = child(item, isOurs, "displayVersion");
  offered.displayVersion = display != nullptr ? textOf(display) : std::string();
  if (offered.displayVersion.empty()) offered.displayVersion = offered.version;
  // The download address is optional: without an enclosure, or with a url that does not parse, the
  // version is still offered.
  if (const xmlNode* enclosure = child(item, isRss, "enclosure")) {
    if (const auto url = attribute(enclosure, "url")) offered.downloadUrl = desktop::parseUrl(*url);
  }
  return offered;
}

}  // namespace

Outcome<std::vector<OfferedVersion>> readAppcast(std::string_view feed) {
  using Result = Outcome<std::vector<OfferedVersion>>;
  // No network, no entity substitution, no DTD loading, and no messages on standard error.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // libxml2 takes the length as an int, so a larger size must be refused before the cast below.
  if (feed.size() > static_cast<size_t>(INT32_MAX)) return Result::failure(kFeedUnreadable);
  const Document document(
      xmlReadMemory(feed.data(), static_cast<int>(feed.size()), nullptr, nullptr, kOptions));
  if (!document) return Result::failure(kFeedUnreadable);
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr || !isRss(root, "rss")) return Result::failure(kFeedUnreadable);
  const xmlNode* channel = child(root, isRss, "channel");
  if (channel == nullptr) return Result::failure(kFeedUnreadable);
  std::vector<OfferedVersion> offered;
  for (const xmlNode* node = channel->children; node != nullptr; node = node->next) {
    if (!isRss(node, "item")) continue;
    // An unusable item is dropped without failing the feed. A channel with no usable item is a
    // success with an empty list.
    if (auto item = readItem(node)) offered.push_back(std::move(*item));
  }
  return offered;
}

// Reads dot-separated decimal numbers: "1.10.2" gives {1, 10, 2}. Empty text, "1.", "1.0b", "-1"
// and a number too large for unsigned long all give nothing.
std::optional<std::vector<unsigned long>> readVersion(std::string_view text) {
  std::vector<unsigned long> parts;
  while (true) {
    unsigned long part = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    parts.push_back(part);
    if (parts.size() > kMaxVersionParts) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.empty()) return parts;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

int compareVersions(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  const size_t parts = std::max(a.size(), b.size());
  for (size_t i = 0; i < parts; ++i) {
    // A missing part counts as zero, so 1.2 equals 1.2.0. Parts compare as numbers, so 1.10 is
    // above 1.9.
    const unsigned long left = i < a.size() ? a[i] : 0;
    const unsigned long right = i < b.size() ? b[i] : 0;
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

std::optional<OfferedVersion> newerThan(const std::vector<OfferedVersion>& offered, std::string_view running) {
  // A running version that cannot be read becomes an empty list, which compares as zero.
  const std::vector<unsigned long> current = readVersion(running).value_or(std::vector<unsigned long>{});
  const OfferedVersion* newest = nullptr;
  std::vector<unsigned long> newestVersion = current;
  for (const OfferedVersion& item : offered) {
    const auto version = readVersion(item.version);
    // The bar rises with each hit, and an equal version does not replace an earlier one. With 1.2
    // running and 1.3, 1.10 and 1.10.0 offered, the result is the item that says 1.10.
    if (!version || compareVersions(*version, newestVersion) <= 0) continue;
    newest = &item;
    newestVersion = *version;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

}  // namespace ravo::updates
