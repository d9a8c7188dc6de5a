// The page's downloads and the smoke tests' continuations: practice exports reported once, the
// save dialog's name, the smoke checks of the setup export and the integration packages, and the
// time limits.
#include "ravo/desktop/download_handler.h"
#include "ravo/desktop/smoke_run.h"

#include "fake_ports.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Keeps scripts in the order they were run, so tests can check both which were sent and that none
// were.
class RecordingPage final : public PageScriptRunner {
public:
  void runPageScript(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

// Holds each question open until the test answers it, which allows a handler to be destroyed or a
// download to end in between.
class FakeDialog final : public SaveDialog {
public:
  void ask(const std::string& fileName, std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    names.push_back(fileName);
    pending.push_back(std::move(chosen));
  }
  void answer(std::optional<std::filesystem::path> path) {
    // Answers the oldest question, so one must be pending. The callback is taken off the list
    // before it runs, which lets it ask again without disturbing the list.
    auto chosen = std::move(pending.front());
    pending.erase(pending.begin());
    chosen(std::move(path));
  }
  std::vector<std::string> names;
  std::vector<std::function<void(std::optional<std::filesystem::path>)>> pending;
};

class FakeFiles final : public FileContents {
public:
  std::optional<std::string> read(const std::filesystem::path& path) override {
    const auto found = files.find(path);
    // A path the test did not fill in reads as a missing file.
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::filesystem::path, std::string> files;
};

const std::filesystem::path kRuntime = "/run/ravo-smoke";
const std::filesystem::path kResources = "/bundle/resources";
const std::filesystem::path kResultFile = "/results/smoke.json";
constexpr const char* kVersion = "1.4.0";

std::filesystem::path referenceCopy(const std::string& name) {
  // Folder and name are joined as plain text before the path is built, so no separator is added
  // between them.
  return kResources / (std::string(kIntegrationsFolder) + name);
}

TEST(DownloadNames, PracticeExportsAndDialogNames) {
  struct Case {
    const char* suggested;
    bool practice;
    const char* fileName;
  };
  // The ending is matched in any case and must be the last part of the name: "take.wav.json" and
  // "wav" do not count, while ".wav" does. The file name drops folders, so
  // "songs/Intro/take-1.wav" becomes "take-1.wav".
  const Case cases[] = {
      {"take-3.wav", true, "take-3.wav"},
      {"TAKE-3.WAV", true, "TAKE-3.WAV"},
      {"Render.Wav", true, "Render.Wav"},
      {"take.wav.json", false, "take.wav.json"},
      {"wav", false, "wav"},
      {".wav", true, ".wav"},
      {"songs/Intro/take-1.wav", true, "take-1.wav"},
      {"Ravo-Tone-Setup.mcpb", false, "Ravo-Tone-Setup.mcpb"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPracticeExport(c.suggested), c.practice) << c.suggested;
    EXPECT_EQ(savedFileName(c.suggested), c.fileName) << c.suggested;
  }
}

// Outside the smoke tests: the guitarist chooses where each download goes.
class NormalDownloads : public ::testing::Test {
protected:
  // The null last argument means there is no smoke run, so destinations come from the dialog.
  DownloadHandler handler{{kRuntime, kResources, kVersion}, dialog, page, files, nullptr};
  FakeDialog dialog;
  RecordingPage page;
  FakeFiles files;
  std::vector<std::optional<std::filesystem::path>> destinations;
  // Records each answer the download gets; a stored nullopt means it was told to cancel.
  DestinationReply remember() {
    return [this](std::optional<std::filesystem::path> path) { destinations.push_back(std::move(path)); };
  }
};

TEST_F(NormalDownloads, APracticeExportIsReportedOnceHoweverItEnds) {
  // Saved.
  handler.destinationWanted(1, "exports/Take 1.WAV", remember());
  ASSERT_EQ(dialog.names, std::vector<std::string>{"Take 1.WAV"});
  dialog.answer("/home/guitarist/Take 1.WAV");
  ASSERT_EQ(destinations.back(), std::filesystem::path("/home/guitarist/Take 1.WAV"));
  handler.finished(1);
  // The repeated call must add nothing: the final list holds "saved" once.
  handler.finished(1);
  // Cancelled in the dialog: the page hears it, the download gets no destination, and the failure
  // WebKit reports for the cancelled download afterwards reaches no one.
  handler.destinationWanted(2, "take-2.wav", remember());
  dialog.answer(std::nullopt);
  EXPECT_EQ(destinations.back(), std::nullopt);
  handler.failed(2);
  // Failed while saving.
  handler.destinationWanted(3, "render.wav", remember());
  dialog.answer("/home/guitarist/render.wav");
  handler.failed(3);
  // Three downloads and five endings or cancellations leave exactly three messages, in order.
  EXPECT_EQ(page.scripts, (std::vector<std::string>{"window.ravoDownloadResult?.('saved')",
                                                    "window.ravoDownloadResult?.('canceled')",
                                                    "window.ravoDownloadResult?.('failed')"}));
}

// Goes through saving, cancelling and failing with names that do not end in ".wav"; none of them
// may reach the page.
TEST_F(NormalDownloads, OtherDownloadsAreNeverReported) {
  handler.destinationWanted(1, "Ravo-Tone-Setup.mcpb", remember());
  dialog.answer("/home/guitarist/Ravo-Tone-Setup.mcpb");
  handler.finished(1);
  handler.destinationWanted(2, "ravo-tone-setup.json", remember());
  dialog.answer(std::nullopt);
  EXPECT_EQ(destinations.back(), std::nullopt);
  handler.destinationWanted(3, "Ravo-Tone-OpenAI-Desktop.zip", remember());
  dialog.answer("/home/guitarist/x.zip");
  handler.failed(3);
  EXPECT_TRUE(page.scripts.empty());
}

TEST(DownloadDialog, AnswerAfterTheHandlerIsGoneOnlyCancels) {
  FakeDialog dialog;
  RecordingPage page;
  FakeFiles files;
  // The outer optional tells whether the reply was called at all, the inner one holds the path it
  // was given.
  std::optional<std::optional<std::filesystem::path>> given;
  {
    DownloadHandler handler({kRuntime, kResources, kVersion}, dialog, page, files, nullptr);
    handler.destinationWanted(7, "take.wav", [&given](std::optional<std::filesystem::path> path) { given = path; });
  }
  // The handler was destroyed with its scope, but the dialog still holds its callback. The
  // download must still get its reply, and the page hears nothing even though "take.wav" is a
  // practice export.
  dialog.answer(std::nullopt);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(*given, std::nullopt);
  EXPECT_TRUE(page.scripts.empty());
}

// A smoke test: the downloads go to the runtime folder, and what arrives is checked.
class SmokeDownloads : public ::testing::Test {
protected:
  // The failure port only collects messages here. A run that fails through it therefore leaves no
  // result file and no termination request, which lets tests tell the two endings apart.
  explicit SmokeDownloads(SmokeKind kind = SmokeKind::studio)
      : smoke(kind, kResultFile,
              {fakes.results, fakes.loop, page, fakes.application,
               [this](std::string_view message) { failures.emplace_back(message); }}) {}

  json written() const {
    // ASSERT cannot be used in a function that returns a value, so the check for an empty list
    // that follows keeps back() from being called on nothing.
    EXPECT_EQ(fakes.results.written.size(), 1u);
    if (fakes.results.written.empty()) return nullptr;
    EXPECT_EQ(fakes.results.written.back().first, kResultFile);
    return json::parse(fakes.results.written.back().second);
  }
  // The page asks for a download, the shell takes the destination, and WebKit finishes it.
  void download(DownloadId id, const std::string& suggested, const std::string& content) {
    handler.destinationWanted(id, suggested, [](std::optional<std::filesystem::path>) {});
    // The file must be in place before finished is called, because its content is checked at that
    // point.
    files.files[kRuntime / savedFileName(suggested)] = content;
    handler.finished(id);
  }

  testing::FakePlatform fakes;
  RecordingPage page;
  FakeDialog dialog;
  FakeFiles files;
  std::vector<std::string> failures;
  // Declared after the fakes and the page it is built from, and before the handler that takes its
  // address.
  SmokeRun smoke;
  DownloadHandler handler{{kRuntime, kResources, kVersion}, dialog, page, files, &smoke};
};

TEST_F(SmokeDownloads, ThePassedStudioScriptExportsAndTheExportsVersionDecides) {
  struct Case {
    const char* exported;
    bool saved;
  };
  // Only an object whose version is the string "1.4.0" passes. An older version, a missing one, a
  // number, broken JSON and a list must each give a failed result instead of an exception.
  const Case cases[] = {
      {R"({"version":"1.4.0","tones":[]})", true},
      {R"({"version":"1.3.9"})", false},
      {R"({"tones":[]})", false},
      {R"({"version":140})", false},
      {"not json", false},
      {R"(["1.4.0"])", false},
  };
  for (const Case& c : cases) {
    // All rows share one run and one handler, so what the previous row recorded is cleared first.
    // The termination count is left to add up.
    fakes.results.written.clear();
    failures.clear();
    page.scripts.clear();
    // The script's result is held back; the extra field serves to show that it survives the export
    // step.
    smoke.scriptReturned({{"status", "passed"}, {"stage_count", 12}});
    ASSERT_EQ(page.scripts, std::vector<std::string>{kExportSetupScript});
    std::optional<std::filesystem::path> destination;
    handler.destinationWanted(1, "ravo-tone-setup.json",
                              [&destination](std::optional<std::filesystem::path> path) { destination = path; });
    EXPECT_TRUE(dialog.names.empty()) << "no dialog in a smoke test";
    EXPECT_EQ(destination, kRuntime / "ravo-tone-setup.json");
    // Filled in after the destination is known and before the end is reported, in the order of a
    // real download.
    files.files[kRuntime / "ravo-tone-setup.json"] = c.exported;
    handler.finished(1);
    const json result = written();
    EXPECT_EQ(result["native_export_saved"], c.saved) << c.exported;
    // A bad export turns the script's own "passed" into "failed".
    EXPECT_EQ(result["status"], c.saved ? "passed" : "failed") << c.exported;
    EXPECT_EQ(result["stage_count"], 12);
    // The run is over: the limit no longer fires.
    fakes.loop.advance(kExportLimit + 1s);
    EXPECT_TRUE(failures.empty());
  }
  // One request for each of the six rows: no row ended twice or stayed open.
  EXPECT_EQ(fakes.application.terminationRequests, int(std::size(cases)));
}

// One second before the limit nothing is reported; the next second reaches it exactly and the
// failure comes.
TEST_F(SmokeDownloads, AnExportThatNeverComesFailsAtTheLimit) {
  smoke.scriptReturned({{"status", "passed"}});
  fakes.loop.advance(kExportLimit - 1s);
  EXPECT_TRUE(failures.empty());
  fakes.loop.advance(1s);
  EXPECT_EQ(failures, std::vector<std::string>{kExportNotCompleted});
  // A download that still ends afterwards does not write over the failure.
  download(1, "ravo-tone-setup.json", R"({"version":"1.4.0"})");
  EXPECT_TRUE(fakes.results.written.empty());
}

// A failure reported by the download ends the run at once, without waiting for the limit.
TEST_F(SmokeDownloads, AFailedDownloadEndsTheRun) {
  smoke.scriptReturned({{"status", "passed"}});
  handler.destinationWanted(1, "ravo-tone-setup.json", [](std::optional<std::filesystem::path>) {});
  handler.failed(1);
  EXPECT_EQ(failures, std::vector<std::string>{kNativeDownloadFailed});
  // The whole limit passes, yet the count stays at one, because fail has already dropped the timer
  // and the result.
  fakes.loop.advance(kExportLimit);
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(SmokeDownloads, ScriptResultsThatEndTheRunAtOnce) {
  struct Case {
    SmokeKind kind;
    json result;
  };
  // No row leads to a download: two scripts failed, the plain companion kind has no second step
  // even when it passed, and a list has no status to read.
  const Case cases[] = {
      {SmokeKind::studio, {{"status", "failed"}, {"stage", "connect"}, {"error", "Readiness timed out: x"}}},
      {SmokeKind::companion, {{"status", "passed"}, {"menu_bar_available", true}, {"a", 1}}},
      {SmokeKind::companionReadOnly, {{"status", "failed"}, {"stage", "load"}}},
      {SmokeKind::studio, json::array({1, 2})},
  };
  for (const Case& c : cases) {
    testing::FakePlatform platform;
    RecordingPage scripts;
    // Each row gets its own platform, so the counts start at zero. The failure port can be null
    // because these runs end through the result file.
    SmokeRun run(c.kind, kResultFile, {platform.results, platform.loop, scripts, platform.application, nullptr});
    run.scriptReturned(c.result);
    ASSERT_EQ(platform.results.written.size(), 1u);
    // Fixes the exact text, with an indent of two and a final line break. In the companion row "a"
    // comes first although it was given last.
    EXPECT_EQ(platform.results.written[0].second, c.result.dump(2) + "\n") << "written as it came, keys sorted";
    EXPECT_EQ(platform.application.terminationRequests, 1);
    EXPECT_TRUE(scripts.scripts.empty()) << "no download asked for";
  }
}

TEST_F(SmokeDownloads, AThrownScriptBecomesAFailedResult) {
  smoke.scriptThrew("TypeError: request is not a function");
  // Compared as parsed JSON, so key order and spacing do not matter here.
  EXPECT_EQ(written(), (json{{"status", "failed"}, {"error", "TypeError: request is not a function"}}));
}

// Starts every test with the read-only script already passed, so the first package has been asked
// for and the time limit is running. The stored copies are what the downloads are compared with.
class IntegrationDownloads : public SmokeDownloads {
protected:
  IntegrationDownloads() : SmokeDownloads(SmokeKind::companionReadOnly) {
    files.files[referenceCopy(kSetupPackageName)] = "setup package bytes";
    files.files[referenceCopy(kDesktopPackageName)] = "desktop package bytes";
    smoke.scriptReturned({{"status", "passed"}, {"scope", "read_only_renderer"}});
  }
};

TEST_F(IntegrationDownloads, BothPackagesMatchingTheirReferenceCopiesPass) {
  EXPECT_EQ(page.scripts, std::vector<std::string>{kFirstPackageScript});
  // A matching first package leads to the second request and leaves the run open, which is why no
  // result is written yet.
  download(1, kSetupPackageName, "setup package bytes");
  EXPECT_EQ(page.scripts.back(), kSecondPackageScript);
  EXPECT_TRUE(fakes.results.written.empty());
  download(2, kDesktopPackageName, "desktop package bytes");
  const json result = written();
  EXPECT_EQ(result["native_extension_downloads_verified"], true);
  // Counts the packages that arrived, and the script's own "scope" field is kept beside it.
  EXPECT_EQ(result["extension_download_count"], 2);
  EXPECT_EQ(result["status"], "passed");
  EXPECT_EQ(result["scope"], "read_only_renderer");
  fakes.loop.advance(kExtensionDownloadLimit + 1s);
  EXPECT_TRUE(failures.empty());
}

// The first mismatch is final: the result is written with a count of 1, and the page is never
// asked for the second package.
TEST_F(IntegrationDownloads, AFirstPackageThatDiffersEndsTheRunWithoutTheSecond) {
  download(1, kSetupPackageName, "setup package bytes, altered");
  const json result = written();
  EXPECT_EQ(result["native_extension_downloads_verified"], false);
  EXPECT_EQ(result["extension_download_count"], 1);
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(page.scripts, std::vector<std::string>{kFirstPackageScript});
}

TEST_F(IntegrationDownloads, ASecondPackageThatDiffersOrAStrangeNameFails) {
  download(1, kSetupPackageName, "setup package bytes");
  // An empty file differs from the stored copy, so the run fails although the first package
  // matched.
  download(2, kDesktopPackageName, "");
  EXPECT_EQ(written()["native_extension_downloads_verified"], false);
  EXPECT_EQ(written()["status"], "failed");
}

// The bytes equal those of the stored copy, so the refusal can only come from the name.
TEST_F(IntegrationDownloads, AnUnknownPackageIsNotVerifiedEvenWithACopyBesideIt) {
  files.files[referenceCopy("other.zip")] = "same";
  download(1, "other.zip", "same");
  EXPECT_EQ(written()["native_extension_downloads_verified"], false);
  EXPECT_EQ(written()["extension_download_count"], 1);
}

TEST_F(IntegrationDownloads, PackagesThatNeverArriveFailAtTheLimit) {
  // One good package is not enough: the second is still awaited, so the limit fires when it is
  // reached.
  download(1, kSetupPackageName, "setup package bytes");
  fakes.loop.advance(kExtensionDownloadLimit);
  EXPECT_EQ(failures, std::vector<std::string>{kExtensionDownloadNotCompleted});
}

}  // namespace
}  // namespace ravo::desktop
