#pragma once
// An in-memory preferences domain for tests, which can be told to drop writes (a full disk).
// In an unnamed namespace: each test file has its own copy.
#include "ravo/desktop/key_value_store.h"

#include <map>

namespace {

class MemoryStore final : public ravo::desktop::KeyValueStore {
public:
  std::optional<std::string> getString(const std::string& key) const override {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool setString(const std::string& key, const std::string& value) override {
    ++writes;
    if (dropWrites) return false;
    values[key] = value;
    return true;
  }
  void removeDomain() override { values.clear(); }

  std::map<std::string, std::string> values;
  bool dropWrites = false;
  int writes = 0;
};

}  // namespace
