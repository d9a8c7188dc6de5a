/*
 * Keeps string keys and values as escaped "key=value" lines in one file per domain. Each lookup
 * loads and decodes the whole file; a save loads it, changes one entry and writes everything back
 * atomically. A missing file counts as an empty store, but one that cannot be read stops the save,
 * so its keys are not replaced by a single new one. With an invalid domain nothing is read,
 * written or removed.
 */
#include "ravo/desktop/key_file_store.h"

#include "ravo/atomic_file.h"
#include "ravo/file_access.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace ravo::desktop {

namespace {
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
// A preferences file holds a few short keys; anything near this size is not ours.
constexpr std::uint64_t kMaxKeyFileBytes = 1 << 20;
constexpr std::string_view kKeyFileTooLarge = "The preferences file is too large.";

// Line breaks and "=" must not appear bare, because they separate entries and fields; the key
// "a=b" with the value "c" is written as a\=b=c.
void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '=': out += "\\="; break;
      default: out += c;
    }
  }
}

// One line into key and value; nothing when it has no unescaped "=" or a broken escape.
std::optional<std::pair<std::string, std::string>> decodeLine(std::string_view line) {
  std::string key;
  std::string value;
  std::string* into = &key;
  bool sawSeparator = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Only the first bare "=" separates; later ones belong to the value, so "a=b=c" gives "a" and
    // "b=c".
    if (c == '=' && !sawSeparator) {
      sawSeparator = true;
      into = &value;
      continue;
    }
    if (c != '\\') {
      *into += c;
      continue;
    }
    // Steps onto the escaped character; a backslash at the end of the line has none.
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': *into += '\\'; break;
      case 'n': *into += '\n'; break;
      case 'r': *into += '\r'; break;
      case '=': *into += '='; break;
      default: return std::nullopt;
    }
  }
  if (!sawSeparator) return std::nullopt;
  return std::make_pair(std::move(key), std::move(value));
}
}  // namespace

std::string encodeKeyFile(const std::map<std::string, std::string>& entries) {
  std::string text;
  for (const auto& [key, value] : entries) {
    appendEscaped(text, key);
    text += '=';
    appendEscaped(text, value);
    text += '\n';
  }
  return text;
}

std::map<std::string, std::string> decodeKeyFile(std::string_view text) {
  std::map<std::string, std::string> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A line that does not decode is skipped and the others still load; of two lines with the same
    // key the later wins.
    if (auto entry = decodeLine(line)) entries.insert_or_assign(std::move(entry->first), std::move(entry->second));
  }
  return entries;
}

bool KeyFileStore::isValidDomain(std::string_view domain) {
  // The domain becomes part of a file name, so the check refuses path separators and a leading
  // dot.
  if (domain.empty() || domain.front() == '.') return false;
  return std::all_of(domain.begin(), domain.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
  });
}

// folder_ must stay declared before file_, which is built from it: members are initialised in
// declaration order.
KeyFileStore::KeyFileStore(std::filesystem::path folder, std::string domain)
    : folder_(std::move(folder)), file_(folder_ / (domain + kKeyFileExtension)), valid_(isValidDomain(domain)) {}

std::optional<std::map<std::string, std::string>> KeyFileStore::load() const {
  if (!valid_) return std::nullopt;
  std::error_code error;
  // symlink_status does not follow a link, so a dangling link counts as present and goes on to the
  // read instead of passing for an empty store.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) {
    if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
    return std::map<std::string, std::string>();
  }
  auto bytes = readWholeFile(file_, kMaxKeyFileBytes, kKeyFileTooLarge);
  if (!bytes) return std::nullopt;
  const auto& data = bytes.value();
  return decodeKeyFile(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<std::string> KeyFileStore::getString(const std::string& key) const {
  const auto entries = load();
  if (!entries) return std::nullopt;
  const auto found = entries->find(key);
  if (found == entries->end()) return std::nullopt;
  return found->second;
}

bool KeyFileStore::setString(const std::string& key, const std::string& value) {
  auto entries = load();
  if (!entries) return false;
  (*entries)[key] = value;
  // This call and the next answer with an error, so an empty answer means success.
  if (createFolders(folder_.string(), kPrivateFolder)) return false;
  return !writeFileAtomically(file_.string(), encodeKeyFile(*entries), kPrivateFile);
}

void KeyFileStore::removeDomain() {
  if (!valid_) return;
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

}  // namespace ravo::desktop
