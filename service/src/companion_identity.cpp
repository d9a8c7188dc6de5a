/*
 * Checks a requested identity for the companion and words its introduction. identityFrom builds a
 * new identity field by field, falling back to the current one for missing keys, and throws before
 * returning if one field fails, so the caller's current identity stays as it was.
 */
#include "companion_identity.h"

#include "service_failure.h"

#include <algorithm>
#include <array>

namespace ravo::service {

namespace {

constexpr size_t kLongestIdentityText = 40;
constexpr std::array<const char*, 3> kStyles = {"playful", "calm", "brief"};

// Only spaces and tabs go; a line feed at either end stays and is then refused as a control
// character.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string checkedText(const Json& body, const char* key, const std::string& current) {
  if (!body.contains(key)) return current;
  if (!body[key].is_string()) throw ServiceFailure(kIdentityTextMessage);
  const std::string text = trimmed(body[key].get<std::string>());
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes of UTF-8 letters can be negative where char is signed (0xC3 becomes
    // -61) and would pass for control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (text.empty() || text.size() > kLongestIdentityText || control) throw ServiceFailure(kIdentityTextMessage);
  return text;
}

}  // namespace

Json CompanionIdentity::toJson() const { return Json{{"name", name}, {"character", character}, {"style", style}}; }

CompanionIdentity identityFrom(const Json& body, const CompanionIdentity& current) {
  if (!body.is_object()) throw ServiceFailure(kIdentityTextMessage);
  CompanionIdentity identity;
  identity.name = checkedText(body, "name", current.name);
  identity.character = checkedText(body, "character", current.character);
  identity.style = checkedText(body, "style", current.style);
  // Checked on the finished identity, so a style carried over from `current` must be in the list
  // too.
  if (std::none_of(kStyles.begin(), kStyles.end(), [&](const char* style) { return identity.style == style; })) {
    throw ServiceFailure(kIdentityStyleMessage);
  }
  return identity;
}

std::string introduction(const CompanionIdentity& identity) {
  const std::string opening = "I'm " + identity.name + ", your " + identity.character + " voice companion.";
  if (identity.style == "brief") return opening;
  if (identity.style == "calm") {
    return opening + " Say \"" + identity.name + ", next tone\" whenever you are ready, and I will switch for you.";
  }
  // Playful has no test of its own: it is what remains after the other two styles.
  return opening + " Say \"" + identity.name + ", next tone\" and I'll flip your sound while you keep playing!";
}

}  // namespace ravo::service
