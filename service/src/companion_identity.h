#pragma once
// Who the voice companion is to the guitarist: its name (said before every spoken command), its
// character and the style it answers in.
#include <nlohmann/json.hpp>

#include <string>

namespace ravo::service {

using Json = nlohmann::json;

struct CompanionIdentity {
  std::string name = "Riff";
  std::string character = "spark";
  std::string style = "playful";

  Json toJson() const;
};

// The identity in `body` ("name", "character", "style"), trimmed; a missing key keeps `current`'s.
// Throws a ServiceFailure for a key that is not text, empty, too long or holds a control character,
// and for a style the companion does not speak in.
CompanionIdentity identityFrom(const Json& body, const CompanionIdentity& current);

// The answer to "who are you", in the companion's style.
std::string introduction(const CompanionIdentity& identity);

inline constexpr const char* kIdentityTextMessage =
    "The companion's name, character and style are short texts of 1 to 40 characters.";
inline constexpr const char* kIdentityStyleMessage = "The companion's style is playful, calm or brief.";

}  // namespace ravo::service
