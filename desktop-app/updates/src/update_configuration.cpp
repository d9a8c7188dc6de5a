#include "ravo/updates/update_configuration.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace ravo::updates {

namespace {

// The standard HTTPS port: the only one a public update channel is allowed to name.
constexpr int kHttpsPort = 443;
// A team identifier is ten characters, each an upper-case ASCII letter or a digit.
constexpr size_t kTeamLength = 10;
// Hosts that would point the channel back at this machine.
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "::1"};

const nlohmann::json* setting(const nlohmann::json& settings, const char* name, nlohmann::json::value_t type) {
  if (!settings.is_object()) return nullptr;
  const auto found = settings.find(name);
  if (found == settings.end() || found->type() != type) return nullptr;
  return &*found;
}

const std::string* textSetting(const nlohmann::json& settings, const char* name) {
  const nlohmann::json* value = setting(settings, name, nlohmann::json::value_t::string);
  return value == nullptr ? nullptr : &value->get_ref<const std::string&>();
}

std::optional<bool> switchSetting(const nlohmann::json& settings, const char* name) {
  const nlohmann::json* value = setting(settings, name, nlohmann::json::value_t::boolean);
  if (value == nullptr) return std::nullopt;
  return value->get<bool>();
}

// The URL reader keeps an IPv6 literal's brackets; the loopback rule compares the bare address.
std::string_view bareHost(const std::string& host) {
  std::string_view bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return bare;
}

// libsodium's decoder takes some bytes outside the alphabet (0x80 and above) for Base64
// characters, so the alphabet is checked first.
bool isBase64Text(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
}

}  // namespace

bool isUpdateTeamIdentifier(const std::string& team) {
  return team.size() == kTeamLength &&
         std::all_of(team.begin(), team.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::optional<std::string> decodeUpdatePublicKey(const std::string& text) {
  if (!isBase64Text(text) || sodium_init() < 0) return std::nullopt;
  // One byte of room more than a key needs: a longer text overflows it and is refused.
  std::array<unsigned char, kUpdatePublicKeyBytes + 1> bytes{};
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Every character must be part of the key: nothing may follow the padding.
  if (end != text.data() + text.size() || length != kUpdatePublicKeyBytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

std::optional<RavoUpdateConfiguration> ravoUpdateConfiguration(const nlohmann::json& settings) {
  const std::string* feedText = textSetting(settings, kFeedUrlSetting);
  if (feedText == nullptr) return std::nullopt;
  std::optional<desktop::Url> feed = desktop::parseUrl(*feedText);
  if (!feed) return std::nullopt;
  if (feed->scheme != "https") return std::nullopt;
  if (feed->host.empty() || feed->host.find('.') == std::string::npos) return std::nullopt;
  if (!feed->user.empty() || feed->password) return std::nullopt;
  if (feed->query || feed->fragment) return std::nullopt;
  if (feed->port && *feed->port != kHttpsPort) return std::nullopt;
  const std::string_view host = bareHost(feed->host);
  if (std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), host) != kLoopbackHosts.end()) return std::nullopt;

  const std::string* key = textSetting(settings, kPublicKeySetting);
  if (key == nullptr || !decodeUpdatePublicKey(*key)) return std::nullopt;

  const std::string* team = textSetting(settings, kTeamSetting);
  if (team == nullptr || !isUpdateTeamIdentifier(*team)) return std::nullopt;

  // Signed feeds and verified archives are required; automatic checks and downloads must be
  // switched off explicitly, so that a setting forgotten in a release cannot turn them on.
  if (switchSetting(settings, kRequireSignedFeedSetting) != true) return std::nullopt;
  if (switchSetting(settings, kVerifyBeforeExtractionSetting) != true) return std::nullopt;
  if (switchSetting(settings, kAutomaticChecksSetting) != false) return std::nullopt;
  if (switchSetting(settings, kAutomaticDownloadsSetting) != false) return std::nullopt;

  return RavoUpdateConfiguration{std::move(*feed), *key, *team};
}

}  // namespace ravo::updates
