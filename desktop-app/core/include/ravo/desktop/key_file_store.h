#pragma once
// The stored preferences on disk: one file per domain, "<domain>.conf" in the config folder
// (~/.config/RavoTone), folder 0700 and file 0600. Each write replaces the whole file in one
// rename, so a crash leaves either the old preferences or the new ones, never half of them.
//
// File format: one "key=value" a line; a backslash, a line feed, a carriage return and "=" are
// written as "\\", "\n", "\r" and "\=". Lines that do not read back cleanly are skipped.
//
// Main thread only. Every read goes to the file, so a value reads back only once it is on disk.
#include "ravo/desktop/key_value_store.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::desktop {

// The domain of the user's own preferences (the workspace mode, the update preference).
inline constexpr const char* kStandardDomain = "RavoTone";
inline constexpr const char* kKeyFileExtension = ".conf";

class KeyFileStore final : public KeyValueStore {
public:
  // A domain name is letters, digits, ".", "_" and "-", not starting with "."; a store with any
  // other name keeps nothing, so a name can never reach outside `folder`.
  KeyFileStore(std::filesystem::path folder, std::string domain);

  std::optional<std::string> getString(const std::string& key) const override;
  bool setString(const std::string& key, const std::string& value) override;
  void removeDomain() override;

  const std::filesystem::path& file() const { return file_; }
  static bool isValidDomain(std::string_view domain);

private:
  // All entries; an absent file is an empty domain; nothing when the file exists but cannot be read
  // (then writing would lose what it holds).
  std::optional<std::map<std::string, std::string>> load() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  bool valid_;
};

// The text of a key file for `entries`, and the entries a text holds.
std::string encodeKeyFile(const std::map<std::string, std::string>& entries);
std::map<std::string, std::string> decodeKeyFile(std::string_view text);

}  // namespace ravo::desktop
