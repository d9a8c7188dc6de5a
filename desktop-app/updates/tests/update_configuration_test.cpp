#include "ravo/updates/update_configuration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ravo::updates {
namespace {

using nlohmann::json;

// 32 bytes (0x00 … 0x1f) in standard Base64.
constexpr const char* kKey32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

json validSettings() {
  return {{"short_version", "1.4.0"},
          {kFeedUrlSetting, "https://updates.ravo-tone.example/appcast.xml"},
          {kPublicKeySetting, kKey32},
          {kTeamSetting, "ABCDE12345"},
          {kRequireSignedFeedSetting, true},
          {kVerifyBeforeExtractionSetting, true},
          {kAutomaticChecksSetting, false},
          {kAutomaticDownloadsSetting, false}};
}

TEST(UpdateConfiguration, AValidBundleGivesFeedKeyAsWrittenAndTeam) {
  const auto configuration = ravoUpdateConfiguration(validSettings());
  ASSERT_TRUE(configuration.has_value());
  EXPECT_EQ(configuration->feed.text, "https://updates.ravo-tone.example/appcast.xml");
  EXPECT_EQ(configuration->feed.host, "updates.ravo-tone.example");
  EXPECT_EQ(configuration->key, kKey32) << "the text as read, not the decoded bytes";
  EXPECT_EQ(configuration->team, "ABCDE12345");
}

TEST(UpdateConfiguration, NoSettingsOrNoObjectGivesNone) {
  EXPECT_FALSE(ravoUpdateConfiguration(json::object()).has_value());
  EXPECT_FALSE(ravoUpdateConfiguration(json()).has_value()) << "an absent information file counts as empty";
  EXPECT_FALSE(ravoUpdateConfiguration(json::array()).has_value());
  EXPECT_FALSE(ravoUpdateConfiguration(json{{"short_version", "0.1.0"}}).has_value());
}

struct Change {
  const char* name;
  const char* setting;
  json value;       // discarded when `remove`
  bool remove = false;
  bool passes = false;
};

// The case's name stands for it in test listings (gtest would print the struct's bytes).
void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class UpdateSettingEdges : public testing::TestWithParam<Change> {};

TEST_P(UpdateSettingEdges, OnlyASignedInformationChannelToAPublicHostPasses) {
  const Change& change = GetParam();
  json settings = validSettings();
  if (change.remove) {
    settings.erase(change.setting);
  } else {
    settings[change.setting] = change.value;
  }
  EXPECT_EQ(ravoUpdateConfiguration(settings).has_value(), change.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSettingEdges,
    testing::Values(
        // Feed address.
        Change{"feedMissing", kFeedUrlSetting, nullptr, true},
        Change{"feedNotText", kFeedUrlSetting, json::array({"https://updates.ravo-tone.example/a.xml"})},
        Change{"feedNotAUrl", kFeedUrlSetting, "updates.ravo-tone.example/appcast.xml"},
        Change{"http", kFeedUrlSetting, "http://updates.ravo-tone.example/appcast.xml"},
        Change{"port8443", kFeedUrlSetting, "https://updates.ravo-tone.example:8443/appcast.xml"},
        Change{"explicitPort443", kFeedUrlSetting, "https://updates.ravo-tone.example:443/appcast.xml", false, true},
        Change{"query", kFeedUrlSetting, "https://updates.ravo-tone.example/appcast.xml?channel=beta"},
        Change{"emptyQuery", kFeedUrlSetting, "https://updates.ravo-tone.example/appcast.xml?"},
        Change{"fragment", kFeedUrlSetting, "https://updates.ravo-tone.example/appcast.xml#latest"},
        Change{"userName", kFeedUrlSetting, "https://ann@updates.ravo-tone.example/appcast.xml"},
        Change{"password", kFeedUrlSetting, "https://ann:secret@updates.ravo-tone.example/appcast.xml"},
        Change{"emptyUserWithPassword", kFeedUrlSetting, "https://:secret@updates.ravo-tone.example/appcast.xml"},
        Change{"localhost", kFeedUrlSetting, "https://localhost/appcast.xml"},
        Change{"loopbackAddress", kFeedUrlSetting, "https://127.0.0.1/appcast.xml"},
        Change{"loopbackIpv6", kFeedUrlSetting, "https://[::1]/appcast.xml"},
        Change{"singleLabelHost", kFeedUrlSetting, "https://updates/appcast.xml"},
        Change{"otherPublicAddress", kFeedUrlSetting, "https://203.0.113.7/appcast.xml", false, true},
        // Public key.
        Change{"keyMissing", kPublicKeySetting, nullptr, true},
        Change{"key31Bytes", kPublicKeySetting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="},
        Change{"key33Bytes", kPublicKeySetting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"},
        Change{"keyNotBase64", kPublicKeySetting, "not a key at all, not even close to Base64!"},
        Change{"keyUrlSafeAlphabet", kPublicKeySetting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8-"},
        Change{"keyWithoutPadding", kPublicKeySetting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
        Change{"keyWithLineBreak", kPublicKeySetting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"},
        Change{"keyWithByteAbove127", kPublicKeySetting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh\x80="},
        Change{"keyNotText", kPublicKeySetting, 32},
        // Team.
        Change{"teamMissing", kTeamSetting, nullptr, true},
        Change{"teamLowerCase", kTeamSetting, "abcde12345"},
        Change{"teamNineCharacters", kTeamSetting, "ABCDE1234"},
        Change{"teamElevenCharacters", kTeamSetting, "ABCDE123456"},
        Change{"teamHyphen", kTeamSetting, "ABCDE-1234"},
        Change{"teamNotText", kTeamSetting, 1234567890},
        // Switches.
        Change{"requireSignedMissing", kRequireSignedFeedSetting, nullptr, true},
        Change{"requireSignedFalse", kRequireSignedFeedSetting, false},
        Change{"requireSignedAsText", kRequireSignedFeedSetting, "true"},
        Change{"requireSignedAsNumber", kRequireSignedFeedSetting, 1},
        Change{"verifyBeforeExtractionMissing", kVerifyBeforeExtractionSetting, nullptr, true},
        Change{"verifyBeforeExtractionFalse", kVerifyBeforeExtractionSetting, false},
        Change{"automaticChecksLeftOut", kAutomaticChecksSetting, nullptr, true},
        Change{"automaticChecksTrue", kAutomaticChecksSetting, true},
        Change{"automaticChecksAsText", kAutomaticChecksSetting, "false"},
        Change{"automaticDownloadsLeftOut", kAutomaticDownloadsSetting, nullptr, true},
        Change{"automaticDownloadsTrue", kAutomaticDownloadsSetting, true}),
    [](const testing::TestParamInfo<Change>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ravo::updates
