#pragma once
// One named domain of stored preferences, the application's "user defaults". The production store
// keeps one key file per domain (key_file_store.h); tests use an in-memory one.
//
// Main thread only.
#include <optional>
#include <string>

namespace ravo::desktop {

class KeyValueStore {
public:
  virtual ~KeyValueStore() = default;

  // The string stored under `key`; nothing when none is stored or it cannot be read.
  virtual std::optional<std::string> getString(const std::string& key) const = 0;
  // Stores `value` under `key`; false when it could not be kept.
  virtual bool setString(const std::string& key, const std::string& value) = 0;
  // Forgets the whole domain (a smoke test's throw-away domain, at termination).
  virtual void removeDomain() = 0;
};

}  // namespace ravo::desktop
