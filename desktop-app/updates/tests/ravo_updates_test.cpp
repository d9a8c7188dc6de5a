#include "ravo/updates/ravo_updates.h"

#include "memory_store.h"
#include "update_test_ports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <vector>

namespace ravo::updates {
namespace {

using desktop::UpdateAction;
using desktop::UpdateRequest;
using nlohmann::json;

class ScriptedUpdater final : public Updater {
public:
  std::optional<UpdateError> start() override { return startError; }
  bool canCheckForUpdates() const override { return canCheck; }
  void checkForUpdateInformation() override { ++checks; }
  std::optional<UpdateError> startError;
  bool canCheck = true;
  int checks = 0;
};

constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

json configuredSettings() {
  return {{"short_version", "1.4.0"},
          {kFeedUrlSetting, "https://updates.ravo-tone.example/appcast.xml"},
          {kPublicKeySetting, kKey},
          {kTeamSetting, "ABCDE12345"},
          {kRequireSignedFeedSetting, true},
          {kVerifyBeforeExtractionSetting, true},
          {kAutomaticChecksSetting, false},
          {kAutomaticDownloadsSetting, false}};
}

std::optional<desktop::Url> url(const char* text) { return desktop::parseUrl(text); }

// Every port of the controller, faked, with the published states read back.
class UpdatesHarness : public testing::Test {
protected:
  std::unique_ptr<RavoUpdates> make(json settings) {
    UpdateHost host{[this] { return originKnown; }, [this] { return quitting; }, smoke, &page};
    return std::make_unique<RavoUpdates>(RavoUpdatesSetup{
        host, std::move(settings), "1.4.0", "/opt/ravo-tone", defaults, clock, timers, identity, opener,
        [this](const RavoUpdateConfiguration& configuration, UpdaterDelegate& given) {
          ++updatersMade;
          configuredFeed = configuration.feed.text;
          delegate = &given;
          auto made = std::make_unique<ScriptedUpdater>();
          made->startError = startError;
          updater = made.get();
          return made;
        }});
  }

  // The published state objects, each checked for the keys every one of them carries.
  std::vector<json> published() const {
    std::vector<json> states;
    for (const std::string& script : page.scripts) {
      const size_t start = std::string(kEventStart).size();
      EXPECT_EQ(script.rfind(kEventStart, 0), 0u);
      EXPECT_EQ(script.substr(script.size() - 3), kEventEnd);
      json state = json::parse(script.substr(start, script.size() - start - 3));
      EXPECT_EQ(state.size(), 12u) << state.dump();
      EXPECT_EQ(state["reviewing"], false);
      EXPECT_EQ(state["restart_required"], false);
      EXPECT_EQ(state["rollback_ready"], false);
      EXPECT_EQ(state["version"], "1.4.0");
      states.push_back(std::move(state));
    }
    return states;
  }
  json last() const {
    const auto states = published();
    return states.empty() ? json() : states.back();
  }

  // A started, ready controller.
  std::unique_ptr<RavoUpdates> ready() {
    auto updates = make(configuredSettings());
    updates->start();
    EXPECT_EQ(last()["state"], kUpdateStateReady);
    return updates;
  }

  MemoryStore defaults;
  RecordingPage page;
  FixedClock clock;
  ManualTimers timers;
  ScriptedIdentity identity;
  RecordingOpener opener;
  bool originKnown = true;
  bool quitting = false;
  bool smoke = false;
  std::optional<UpdateError> startError;
  int updatersMade = 0;
  std::string configuredFeed;
  UpdaterDelegate* delegate = nullptr;
  ScriptedUpdater* updater = nullptr;
};

const OfferedVersion kOffered{"1.5.0", "1.5", url("https://downloads.ravo-tone.example/RavoTone-1.5.0.tar.gz")};

TEST_F(UpdatesHarness, ADevelopmentBuildStaysUnconfiguredAndCheckOnlyRepublishes) {
  auto updates = make(json{{"short_version", "1.4.0"}});
  originKnown = false;
  updates->start();
  EXPECT_TRUE(page.scripts.empty()) << "nothing is published before the service's page can be there";

  originKnown = true;
  updates->start();
  updates->pageRequest({UpdateAction::check, {}});
  updates->check();
  updates->pageRequest({UpdateAction::automatic, true});
  updates->pageRequest({UpdateAction::review, {}});
  const auto states = published();
  ASSERT_EQ(states.size(), 3u) << "start, the page's check and the menu's check publish; nothing else does";
  for (const json& state : states) {
    EXPECT_EQ(state["state"], desktop::kUpdateStateUnconfigured);
    EXPECT_EQ(state["message"], "Private build. Public updates have not been published.");
    EXPECT_EQ(state["configured"], false);
    EXPECT_EQ(state["checking"], false);
  }
  EXPECT_EQ(updatersMade, 0);
  EXPECT_TRUE(identity.asked.empty());
  EXPECT_TRUE(timers.timers.empty());
  EXPECT_EQ(defaults.writes, 0) << "without a framework the automatic choice is not stored";
}

TEST_F(UpdatesHarness, ASmokeTestNeverCreatesTheFrameworkEvenWhenConfigured) {
  smoke = true;
  auto updates = make(configuredSettings());
  updates->start();
  updates->check();
  EXPECT_EQ(updatersMade, 0);
  EXPECT_TRUE(identity.asked.empty());
  EXPECT_TRUE(timers.timers.empty());
  EXPECT_EQ(last()["state"], desktop::kUpdateStateUnconfigured);
  EXPECT_EQ(last()["configured"], false);
}

TEST_F(UpdatesHarness, ABuildWithoutTheTeamsIdentityIsBlockedForGood) {
  identity.verified = false;
  auto updates = make(configuredSettings());
  updates->start();
  ASSERT_EQ(identity.asked.size(), 1u);
  EXPECT_EQ(identity.asked[0], std::string("/opt/ravo-tone ABCDE12345 ") + kKey);
  EXPECT_EQ(last()["state"], kUpdateStateBlocked);
  EXPECT_EQ(last()["message"], "Updates require a verified Developer ID build.");
  EXPECT_EQ(last()["configured"], false);
  EXPECT_TRUE(timers.timers.empty()) << "a blocked build never schedules the six-hour check";

  identity.verified = true;
  updates->start();
  updates->check();
  EXPECT_EQ(identity.asked.size(), 1u) << "start does not try again once it has run";
  EXPECT_EQ(updatersMade, 0);
  EXPECT_EQ(last()["state"], kUpdateStateBlocked);
}

TEST_F(UpdatesHarness, AFrameworkThatCannotStartLeavesAnErrorWithoutAFramework) {
  startError = UpdateError{"RavoUpdateFeed", 7, "curl is missing"};
  auto updates = make(configuredSettings());
  updates->start();
  EXPECT_EQ(last()["state"], kUpdateStateError);
  EXPECT_EQ(last()["message"], "Update service could not start. Your current app is unchanged.");
  EXPECT_EQ(last()["last_error"], "") << "the framework's own error is discarded";
  EXPECT_EQ(last()["configured"], false);
  const size_t before = page.scripts.size();
  updates->check();
  EXPECT_EQ(page.scripts.size(), before + 1) << "without a framework a check only republishes";
  EXPECT_EQ(last()["state"], kUpdateStateError);
}

TEST_F(UpdatesHarness, ACheckGoesThroughCheckingToAvailableAndTheReviewOpensTheDownload) {
  auto updates = ready();
  EXPECT_EQ(configuredFeed, "https://updates.ravo-tone.example/appcast.xml");
  EXPECT_EQ(last()["configured"], true);
  EXPECT_EQ(last()["message"], "Check for a newer version when you are ready.");
  ASSERT_EQ(timers.timers.size(), 1u);
  EXPECT_EQ(timers.timers[0]->interval, std::chrono::seconds(21600));
  EXPECT_EQ(updater->checks, 0) << "no check at start while automatic checks are off";

  updates->pageRequest({UpdateAction::check, {}});
  EXPECT_EQ(updater->checks, 1);
  EXPECT_EQ(last()["state"], kUpdateStateChecking);
  EXPECT_EQ(last()["message"], "Checking for a newer version…");
  EXPECT_EQ(last()["checking"], true);

  const size_t whileChecking = page.scripts.size();
  updates->pageRequest({UpdateAction::check, {}});
  updates->pageRequest({UpdateAction::review, {}});
  EXPECT_EQ(updater->checks, 1) << "a check while checking changes nothing";
  EXPECT_EQ(page.scripts.size(), whileChecking);

  EXPECT_FALSE(delegate->shouldProceed(CheckKind::information, kOffered).has_value());
  delegate->foundValidUpdate(kOffered);
  EXPECT_EQ(last()["state"], kUpdateStateAvailable);
  EXPECT_EQ(last()["message"], "Ravo Tone 1.5 is available. Update when your session is finished.");
  EXPECT_EQ(last()["available_version"], "1.5");
  EXPECT_EQ(last()["last_checked"], "2026-01-31T14:05:09Z");
  updates->pageRequest({UpdateAction::review, {}});
  EXPECT_TRUE(opener.opened.empty()) << "the cycle has not finished: still checking";

  delegate->cycleFinished(std::nullopt);
  EXPECT_EQ(last()["state"], kUpdateStateAvailable);
  EXPECT_EQ(last()["checking"], false);
  updates->pageRequest({UpdateAction::review, {}});
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], "https://downloads.ravo-tone.example/RavoTone-1.5.0.tar.gz");
}

TEST_F(UpdatesHarness, NothingNewerIsCurrentAndLeavesNothingToReview) {
  auto updates = ready();
  updates->check();
  delegate->foundValidUpdate(kOffered);
  delegate->cycleFinished(std::nullopt);
  updates->check();
  delegate->foundNoUpdate();
  delegate->cycleFinished(std::nullopt);
  EXPECT_EQ(last()["state"], kUpdateStateCurrent);
  EXPECT_EQ(last()["message"], "You have the newest version offered for this Mac.");
  EXPECT_EQ(last()["available_version"], "");
  EXPECT_EQ(last()["last_checked"], "2026-01-31T14:05:09Z");
  updates->openDownload();
  EXPECT_TRUE(opener.opened.empty()) << "the earlier offer was forgotten";
}

TEST_F(UpdatesHarness, AFailedCycleIsAnErrorWithTheFrameworksSentenceAndAllowsAnotherCheck) {
  auto updates = ready();
  updates->check();
  delegate->foundValidUpdate(kOffered);
  delegate->cycleFinished(UpdateError{"RavoUpdateFeed", 1, "The update feed could not be reached."});
  EXPECT_EQ(last()["state"], kUpdateStateError);
  EXPECT_EQ(last()["message"], "Could not finish the update check. Your current app is unchanged.");
  EXPECT_EQ(last()["last_error"], "The update feed could not be reached.");
  EXPECT_EQ(last()["available_version"], "");
  EXPECT_EQ(last()["checking"], false);
  EXPECT_EQ(last()["configured"], true);
  updates->openDownload();
  EXPECT_TRUE(opener.opened.empty());

  updates->check();
  EXPECT_EQ(updater->checks, 2);
  EXPECT_EQ(last()["state"], kUpdateStateChecking);
  EXPECT_EQ(last()["last_error"], "") << "a new check clears the last error";
}

TEST_F(UpdatesHarness, ChecksWaitForTheFrameworkAndStopWhenQuitting) {
  auto updates = ready();
  const size_t before = page.scripts.size();
  updater->canCheck = false;
  updates->check();
  updater->canCheck = true;
  quitting = true;
  updates->check();
  EXPECT_EQ(updater->checks, 0);
  EXPECT_EQ(page.scripts.size(), before);
}

TEST_F(UpdatesHarness, TheAutomaticChoiceIsStoredOnlyAsABooleanWithAFramework) {
  auto updates = ready();
  const auto request = [](const char* body) {
    desktop::WorkspaceMessage message;
    message.name = desktop::kUpdatesHandlerName;
    message.fromMainFrame = true;
    message.sender = {"http", "127.0.0.1", 8123};
    message.body = json::parse(body);
    return desktop::readUpdateRequest(message, desktop::parseUrl("http://127.0.0.1:8123"));
  };
  const size_t before = page.scripts.size();
  const auto asText = request(R"({"action":"automatic","enabled":"true"})");
  ASSERT_TRUE(asText.has_value());
  updates->pageRequest(*asText);
  EXPECT_EQ(defaults.writes, 0);
  EXPECT_EQ(page.scripts.size(), before) << "ignored: no publish either";

  updates->pageRequest(*request(R"({"action":"automatic","enabled":true})"));
  EXPECT_EQ(defaults.values[desktop::kAutomaticChecksKey], "true");
  EXPECT_EQ(last()["automatic"], true);
  updates->pageRequest(*request(R"({"action":"automatic","enabled":false})"));
  EXPECT_EQ(last()["automatic"], false);
}

TEST_F(UpdatesHarness, TheSixHourTimerChecksOnlyWhenAutomaticChecksAreOn) {
  auto updates = ready();
  timers.fireAll();
  EXPECT_EQ(updater->checks, 0);
  defaults.values[desktop::kAutomaticChecksKey] = "true";
  timers.fireAll();
  EXPECT_EQ(updater->checks, 1);
  EXPECT_EQ(last()["state"], kUpdateStateChecking);
}

TEST_F(UpdatesHarness, AutomaticChecksOnCheckAtOnceWhenStarted) {
  defaults.values[desktop::kAutomaticChecksKey] = "true";
  auto updates = make(configuredSettings());
  updates->start();
  EXPECT_EQ(updater->checks, 1);
  EXPECT_EQ(last()["state"], kUpdateStateChecking);
  EXPECT_EQ(last()["automatic"], true);
  updates->start();
  EXPECT_EQ(updatersMade, 1) << "later starts only publish";
  EXPECT_EQ(timers.timers.size(), 1u);
}

TEST_F(UpdatesHarness, TheFrameworkMayOnlyCheckForInformationAndReportSafeDownloads) {
  auto updates = ready();
  EXPECT_FALSE(delegate->mayStartCheck(CheckKind::information).has_value());
  const auto install = delegate->mayStartCheck(CheckKind::install);
  ASSERT_TRUE(install.has_value());
  EXPECT_EQ(install->domain, "RavoUpdates");
  EXPECT_EQ(install->code, 1);
  EXPECT_EQ(install->description,
            "This build supports update information only. Installation uses the reviewed download.");
  quitting = true;
  EXPECT_TRUE(delegate->mayStartCheck(CheckKind::information).has_value()) << "no check while quitting";
  quitting = false;

  struct Case {
    const char* name;
    CheckKind kind;
    std::optional<desktop::Url> download;
    bool proceeds;
  };
  const Case cases[] = {
      {"https", CheckKind::information, url("https://downloads.ravo-tone.example/a.tar.gz"), true},
      {"http", CheckKind::information, url("http://downloads.ravo-tone.example/a.tar.gz"), false},
      {"userName", CheckKind::information, url("https://ann@downloads.ravo-tone.example/a.tar.gz"), false},
      {"password", CheckKind::information, url("https://:pw@downloads.ravo-tone.example/a.tar.gz"), false},
      {"noAddress", CheckKind::information, std::nullopt, false},
      {"installCheck", CheckKind::install, url("https://downloads.ravo-tone.example/a.tar.gz"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = delegate->shouldProceed(c.kind, OfferedVersion{"1.5.0", "1.5", c.download});
    EXPECT_EQ(!refusal.has_value(), c.proceeds);
    if (refusal) {
      EXPECT_EQ(refusal->domain, "RavoUpdates");
      EXPECT_EQ(refusal->code, 1);
      EXPECT_EQ(refusal->description, "Invalid update download.");
    }
  }
}

}  // namespace
}  // namespace ravo::updates
