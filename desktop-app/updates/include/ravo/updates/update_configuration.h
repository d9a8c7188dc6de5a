#pragma once
// Whether this build may look for updates at all. Only a bundle whose settings describe a signed,
// information-only channel over HTTPS to a public host gets a configuration; a development build
// (no settings) or one with any setting missing, mistyped or weakened gets none, and the update
// controller then stays "unconfigured".
//
// Pure: reads the bundle's settings (the object in resources/info.json) and nothing else. Any
// thread. Never throws.
#include "ravo/desktop/url.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ravo::updates {

// The bundle settings read, all in resources/info.json. A value of the wrong JSON type counts as
// absent.
inline constexpr const char* kFeedUrlSetting = "RavoUpdateFeedURL";                       // string
inline constexpr const char* kPublicKeySetting = "RavoUpdatePublicKey";                   // Base64 string
inline constexpr const char* kTeamSetting = "RavoToneUpdateTeamID";                       // string
inline constexpr const char* kRequireSignedFeedSetting = "RavoUpdateRequireSignedFeed";   // boolean
inline constexpr const char* kVerifyBeforeExtractionSetting = "RavoUpdateVerifyBeforeExtraction";  // boolean
inline constexpr const char* kAutomaticChecksSetting = "RavoUpdateAutomaticChecks";       // boolean
inline constexpr const char* kAutomaticDownloadsSetting = "RavoUpdateAutomaticDownloads"; // boolean

// An Ed25519 public key is 32 bytes.
inline constexpr size_t kUpdatePublicKeyBytes = 32;

struct RavoUpdateConfiguration {
  desktop::Url feed;  // https, a public host with a ".", no user, query or fragment, port 443 or none
  std::string key;    // the public key's Base64 text exactly as the bundle writes it
  std::string team;   // ten upper-case letters or digits
};

// The configuration the settings describe, or nothing when any requirement fails. `settings` that
// is not an object counts as empty.
std::optional<RavoUpdateConfiguration> ravoUpdateConfiguration(const nlohmann::json& settings);

// Ten characters, each an upper-case ASCII letter or a digit.
bool isUpdateTeamIdentifier(const std::string& team);

// The 32 key bytes of standard Base64 `text`, or nothing when it is not exactly that.
std::optional<std::string> decodeUpdatePublicKey(const std::string& text);

}  // namespace ravo::updates
