// Saving tones, loading them, and restoring them with verification, over the request channel.
#include "tone_host_session.h"

#include "snapshot/property_list.h"
#include "snapshot/tone_snapshot.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace ravo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalidIdentifier = "Invalid state identifier.";
// One text covers a different schema, component or version and a different set of addresses; a
// file with unusual values still fits and goes on to be restored.
constexpr const char* kMismatch = "Saved state does not match this plug-in version.";
// Given when a saved value differs from the plug-in's but must not be written, because it is out
// of range or belongs to a preset stepper.
constexpr const char* kUnsafe = "Saved parameter cannot be restored safely.";

Json setParameter(const Json& status, const std::string& name, double value) {
  return {{"action", "parameter"}, {"address", addressOf(status, name)}, {"value", value}};
}

// The stand-in makes a written value readable after about 3 ms; a reply can come sooner than that
// when a request ends right after writing.
Json statusAfterWrites(ToneHostSession& host) {
  // Ten times that delay, so that a value written just before an error reply is readable in the
  // status.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return host.status();
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
  // Directory iteration has no fixed order, so the paths are sorted before two listings are
  // compared. Folders are listed too, and contents are not looked at.
  std::sort(names.begin(), names.end());
  return names;
}

class ToneSnapshots : public ::testing::Test {
protected:
  ToneHostSession host;
};

TEST_F(ToneSnapshots, SaveWritesAPrivateSnapshotOfTheCurrentTone) {
  const Json status = host.status();
  EXPECT_EQ(host.result({{"action", "save"}, {"key", "Clean_01-a"}}), (Json{{"saved", true}}));
  const std::string path = host.statePath("Clean_01-a");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto snapshot = ToneSnapshot::decode(bytes);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value().schema, 1);
  EXPECT_EQ(snapshot.value().component, "aumf:NKDX:NDSP");
  EXPECT_EQ(snapshot.value().version, 65792u);
  EXPECT_FALSE(snapshot.value().state.empty());
  // Equal counts, together with the lookup of each published address below, rule out a saved
  // address the plug-in does not publish.
  ASSERT_EQ(snapshot.value().parameters.size(), status["exposed_controls"].size());
  for (const Json& record : status["exposed_controls"]) {
    // A snapshot holds single precision, so the JSON number is narrowed before the exact
    // comparison. at() throws for an address that was not saved.
    EXPECT_EQ(snapshot.value().parameters.at(record["address"]), record["value"].get<float>()) << record["name"];
  }

  // Saving again under the same key replaces the file with the tone of now.
  host.result(setParameter(status, "Headroom Hero Gain", 0.75));
  host.result({{"action", "save"}, {"key", "Clean_01-a"}});
  std::ifstream again(path, std::ios::binary);
  std::vector<uint8_t> newer((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  // 0.75 has an exact binary form, so no tolerance is needed; an old file left in place would
  // still give the gain from the first save.
  EXPECT_EQ(ToneSnapshot::decode(newer).value().parameters.at(addressOf(status, "Headroom Hero Gain")), 0.75f);
}

TEST_F(ToneSnapshots, RestoreOfAJustSavedToneVerifiesAtOnce) {
  const Json before = host.status();
  host.result({{"action", "save"}, {"key", "t"}});
  host.result(setParameter(before, "Headroom Hero Gain", 0.9));
  host.result(setParameter(before, "Millipede Delay Time", 700));
  Json changed = host.status();
  EXPECT_EQ(valueOf(changed, "Millipede Delay Time"), 700);

  Json restored = host.result({{"action", "restore"}, {"key", "t"}});
  // Zero means that loading the full state alone brought back both changed parameters, with no
  // single value written afterwards.
  EXPECT_EQ(restored["restore_reconciled_parameters"], 0);
  EXPECT_EQ(valuesByName(restored), valuesByName(before));
  EXPECT_EQ(restored["controls"], before["controls"]);
}

TEST_F(ToneSnapshots, IdentifiersFollowThePatternAndStayInsideStates) {
  const std::string longest(64, 'k');
  for (const std::string& key : {std::string("a"), longest, std::string("A-z_09")}) {
    EXPECT_EQ(host.result({{"action", "save"}, {"key", key}}), (Json{{"saved", true}})) << key;
    EXPECT_TRUE(fs::exists(host.statePath(key))) << key;
  }
  // Taken after the accepted saves and from the folder above the session, so that a key such as
  // "../escape" would show up as a new path.
  const auto before = filesIn(fs::path(host.session()).parent_path());
  // 65 characters is one past the longest accepted key. The key with a NUL is built with its
  // length, because a plain literal would end at "a" and be accepted. The accented key and the one
  // ending in a line break each have a single character outside letters, digits, "_" and "-".
  const Json refused[] = {"",
                          std::string(65, 'k'),
                          "a.b",
                          "a/b",
                          "a b",
                          "..",
                          "../escape",
                          "../../etc/passwd",
                          "/tmp/absolute",
                          "a\\b",
                          std::string("a\0b", 3),
                          "caf\u00e9",
                          "tone\n",
                          12,
                          nullptr,
                          true,
                          Json::array({"a"}),
                          Json{{"key", "a"}}};
  for (const Json& key : refused) {
    EXPECT_EQ(host.error({{"action", "save"}, {"key", key}}), kInvalidIdentifier) << key.dump();
    EXPECT_EQ(host.error({{"action", "restore"}, {"key", key}}), kInvalidIdentifier) << key.dump();
  }
  EXPECT_EQ(host.error({{"action", "save"}}), kInvalidIdentifier);
  EXPECT_EQ(filesIn(fs::path(host.session()).parent_path()), before);  // nothing written anywhere
}

TEST_F(ToneSnapshots, UnreadableFilesLeaveThePlugInUntouched) {
  const Json before = host.status();
  host.result({{"action", "save"}, {"key", "good"}});
  // The tone that must survive all the failed restores below is this changed one, not the saved
  // one.
  host.result(setParameter(before, "Headroom Hero Bass", 0.1));
  const Json changed = host.status();

  EXPECT_EQ(host.error({{"action", "restore"}, {"key", "never_saved"}}), "The file does not exist.");

  // The limit is exclusive: 10,000,000 bytes are refused for their size, while 9,999,999 bytes of
  // the same text get as far as the decoder.
  std::ofstream(host.statePath("huge"), std::ios::binary) << std::string(10'000'000, 'x');
  EXPECT_EQ(host.error({{"action", "restore"}, {"key", "huge"}}), "Saved state is too large.");
  fs::resize_file(host.statePath("huge"), 9'999'999);  // at the limit: decoded, and refused as no snapshot
  const std::string undecodable = host.error({{"action", "restore"}, {"key", "huge"}});
  EXPECT_NE(undecodable, "Saved state is too large.");
  EXPECT_FALSE(undecodable.empty());

  fs::create_directory(host.statePath("folder"));
  EXPECT_EQ(host.error({{"action", "restore"}, {"key", "folder"}}), "The path names a folder, not a file.");

  // A FIFO would hold the host for good if it were opened like a file.
  ASSERT_EQ(::mkfifo(host.statePath("fifo").c_str(), 0600), 0);
  EXPECT_EQ(host.error({{"action", "restore"}, {"key", "fifo"}}), "The path does not name a regular file.");

  EXPECT_EQ(valuesByName(host.status()), valuesByName(changed));
}

TEST(ToneSnapshotFolder, TemporariesOfInterruptedSavesAreRemovedAtStart) {
  TemporaryFolder folder;
  const std::string session = folder.path() + "/session";
  { ToneHostSession first(TONE_HOST_PATH, session); first.result({{"action", "save"}, {"key", "kept"}}); }
  // What a save killed between writing and renaming leaves behind, next to things that stay.
  const fs::path states = fs::path(session) / "states";
  // The names are a dot, the final file name, another dot and six more characters. The second has
  // no finished "other.plist" beside it, so removal cannot depend on one.
  for (const char* name : {".kept.plist.Ab12Cd", ".other.plist.zzzzzz"}) std::ofstream(states / name) << "half";
  std::ofstream(states / "notes.txt") << "the guitarist's own";

  ToneHostSession second(TONE_HOST_PATH, session);
  EXPECT_EQ(filesIn(states), (std::vector<std::string>{states / "kept.plist", states / "notes.txt"}));
  EXPECT_TRUE(second.request({{"action", "restore"}, {"key", "kept"}, {"id", 1}})["ok"]);
}

TEST_F(ToneSnapshots, SnapshotsOfAnotherParameterSetAreRefusedBeforeWriting) {
  const Json status = host.status();
  host.result({{"action", "save"}, {"key", "base"}});
  host.result(setParameter(status, "Headroom Hero Treble", 0.2));
  const Json changed = host.status();

  // Builds a file from "base" that differs by one change, without going through the host, which
  // would only save what the plug-in holds. The file is complete and decodable, so a refusal comes
  // from comparing it with the plug-in.
  auto rewrite = [&](const std::string& key, auto change) {
    std::ifstream in(host.statePath("base"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ToneSnapshot snapshot = ToneSnapshot::decode(bytes).value();
    change(snapshot);
    auto encoded = snapshot.encode().value();
    std::ofstream(host.statePath(key), std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
  };
  rewrite("extra", [](ToneSnapshot& s) { s.parameters["77"] = 0; });
  rewrite("fewer", [](ToneSnapshot& s) { s.parameters.erase(s.parameters.begin()); });
  rewrite("padded", [](ToneSnapshot& s) {
    // Renames the key and keeps the value. "01001" is the same number as "1001", yet it is
    // refused, so addresses must match as text. "1001" has to be a saved address, since the key of
    // an empty node may not be touched.
    auto node = s.parameters.extract("1001");
    node.key() = "01001";
    s.parameters.insert(std::move(node));
  });
  rewrite("version", [](ToneSnapshot& s) { s.version = 65793; });
  // Only the case of the middle part differs, so the component is compared exactly.
  rewrite("component", [](ToneSnapshot& s) { s.component = "aumf:nkdx:NDSP"; });
  rewrite("schema", [](ToneSnapshot& s) { s.schema = 2; });
  for (const char* key : {"extra", "fewer", "padded", "version", "component", "schema"}) {
    EXPECT_EQ(host.error({{"action", "restore"}, {"key", key}}), kMismatch) << key;
  }
  // Treble is still at 0.2 and not at the value in "base", so the check comes before the full
  // state is loaded as well.
  EXPECT_EQ(valuesByName(host.status()), valuesByName(changed));
}

TEST_F(ToneSnapshots, UnsafeSavedValuesStopTheRestoreAfterLowerAddresses) {
  const Json status = host.status();
  host.result({{"action", "save"}, {"key", "t"}});
  // The plug-in's own state inside the file keeps the values of the moment of saving, so these
  // three come back different from the saved values and must be written one by one, in address
  // order: Velvet Clean Volume (published after the Headroom Hero controls, but with a lower
  // address) first, then Headroom Hero Gain, whose saved value lies above its range, and the
  // Millipede Delay Time after it is never reached.
  rewriteSavedValues(host.statePath("t"), status,
                     {{"Velvet Clean Volume", 0.9f}, {"Headroom Hero Gain", 5.0f}, {"Millipede Delay Time", 900.0f}});
  EXPECT_EQ(host.error({{"action", "restore"}, {"key", "t"}}), kUnsafe);
  const Json after = statusAfterWrites(host);
  // The count includes the volume written before the stop but not the refused gain, and it stays
  // readable in the status after a failed restore.
  EXPECT_EQ(after["restore_reconciled_parameters"], 1);
  EXPECT_NEAR(valueOf(after, "Velvet Clean Volume"), 0.9, 1e-6);
  EXPECT_EQ(valueOf(after, "Headroom Hero Gain"), valueOf(status, "Headroom Hero Gain"));
  EXPECT_EQ(valueOf(after, "Millipede Delay Time"), valueOf(status, "Millipede Delay Time"));
}

TEST_F(ToneSnapshots, PresetSteppersAreNeverRewritten) {
  const Json status = host.status();
  host.result({{"action", "save"}, {"key", "t"}});
  // The full state brings the stepper back to 0 while the file says 1. An ordinary parameter
  // inside its range would now be written; a write here could move to another preset, so the
  // restore stops.
  rewriteSavedValues(host.statePath("t"), status, {{"Preset Next", 1.0f}});
  EXPECT_EQ(host.error({{"action", "restore"}, {"key", "t"}}), kUnsafe);
  const Json after = statusAfterWrites(host);
  EXPECT_EQ(valueOf(after, "Preset Next"), 0);
  EXPECT_EQ(valueOf(after, "Preset Number"), valueOf(status, "Preset Number"));
}

// Adds a date, a UID and containers holding more of them to a dictionary node.
void addDatesAndUids(plist_t dictionary) {
  // libplist counts these dates in seconds and microseconds from the start of 2001. Each set or
  // append hands the new node to its container, so only the root has to be freed.
  plist_dict_set_item(dictionary, "saved at", plist_new_date(736672089, 123457));
  plist_dict_set_item(dictionary, "archive", plist_new_uid(2));
  plist_t folder = plist_new_dict();
  plist_dict_set_item(folder, "opened", plist_new_date(-1, 500000));
  plist_dict_set_item(folder, "items", plist_new_array());
  plist_t folders = plist_new_array();
  plist_array_append_item(folders, folder);
  plist_dict_set_item(dictionary, "folders", folders);
}

// A plug-in may keep dates and keyed-archive references in its state, and another program may
// add keys of any kind beside the five, even a date libplist cannot convert; none of it stops a
// restore.
TEST_F(ToneSnapshots, DatesAndUidsInTheStateAndBesideItRestore) {
  const Json before = host.status();
  host.result({{"action", "save"}, {"key", "t"}});
  host.result(setParameter(before, "Headroom Hero Gain", 0.9));

  std::ifstream in(host.statePath("t"), std::ios::binary);
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto snapshot = ToneSnapshot::decode(saved);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  // The state is a property list inside a data value of another, so it is parsed, extended and
  // turned back into bytes before the outer record is encoded around it.
  auto state = parsePropertyList(snapshot.value().state);
  ASSERT_TRUE(state.ok()) << state.error();
  addDatesAndUids(state.value().get());
  snapshot.value().state = writeBinaryPropertyList(state.value().get()).value();

  auto root = parsePropertyList(snapshot.value().encode().value());
  ASSERT_TRUE(root.ok()) << root.error();
  addDatesAndUids(root.value().get());
  // As XML, where a date may lie beyond what libplist converts.
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.value().get(), &xml, &length);
  ASSERT_NE(xml, nullptr);
  std::string file(xml, length);
  plist_to_xml_free(xml);
  // The last closing tag belongs to the root; the first would put the date into a nested
  // dictionary.
  file.insert(file.rfind("</dict>"), "<key>expires</key><date>4001-01-01T00:00:00Z</date>");
  std::ofstream(host.statePath("t"), std::ios::binary | std::ios::trunc) << file;

  const Json restored = host.result({{"action", "restore"}, {"key", "t"}});
  EXPECT_EQ(valuesByName(restored), valuesByName(before));
}

TEST(ToneSnapshotReconcile, ParametersTheFullStateIgnoresAreWrittenOneByOne) {
  ProgramLayout layout(testComponent("state-ignores-two"));
  ToneHostSession host(layout.program());
  const Json status = host.status();
  // Saved with 0.8 and 900, then moved to 0.2 and 100, so that loading the full state leaves two
  // wrong values to be written one at a time.
  host.result(setParameter(status, "Headroom Hero Middle", 0.8));
  host.result(setParameter(status, "Millipede Delay Time", 900));
  host.result({{"action", "save"}, {"key", "t"}});
  host.result(setParameter(status, "Headroom Hero Middle", 0.2));
  host.result(setParameter(status, "Millipede Delay Time", 100));
  host.result(setParameter(status, "Headroom Hero Gain", 0.1));  // taken from the full state

  Json restored = host.result({{"action", "restore"}, {"key", "t"}});
  EXPECT_EQ(restored["restore_reconciled_parameters"], 2);
  EXPECT_NEAR(valueOf(restored, "Headroom Hero Middle"), 0.8, 1e-6);
  EXPECT_EQ(valueOf(restored, "Millipede Delay Time"), 900);
  // Gain comes back without being counted, which shows that a parameter is written singly only if
  // the full state did not already restore it.
  EXPECT_EQ(valueOf(restored, "Headroom Hero Gain"), valueOf(status, "Headroom Hero Gain"));
}

TEST(ToneSnapshotReconcile, FailureNamesFiveMismatchesInThePlugInsOrder) {
  ProgramLayout layout(testComponent("seven-stuck"));
  ToneHostSession host(layout.program());
  const Json status = host.status();
  host.result({{"action", "save"}, {"key", "t"}});
  // All seven saved values lie off what the plug-in reads, but the message ends after five: Spring
  // Reverb Mix and Output Gain are not named. Values are shown in short decimal form, -40.0 for a
  // whole number and 0.1 for the single-precision value nearest to it.
  rewriteSavedValues(host.statePath("t"), status,
                     {{"Gate Threshold", -40.0f},
                      {"Headroom Hero Gain", 0.25f},
                      {"Headroom Hero Bass", 1.0f},
                      {"Headroom Hero Treble", 0.125f},
                      {"Velvet Clean Volume", 0.1f},
                      {"Spring Reverb Mix", 0.75f},
                      {"Output Gain", -6.0f}});
  // Velvet Clean Volume has a lower address than the Headroom Hero controls but is published
  // after them; the message follows the published order.
  EXPECT_EQ(host.error({{"action", "restore"}, {"key", "t"}}),
            "Full-state restoration did not verify: Gate Threshold: expected -40.0, read -65.0; "
            "Headroom Hero Gain: expected 0.25, read 0.5; Headroom Hero Bass: expected 1.0, read 0.5; "
            "Headroom Hero Treble: expected 0.125, read 0.5; Velvet Clean Volume: expected 0.1, read 0.4");
  // Counts the values that were tried and did not take, including the two the message leaves out.
  EXPECT_EQ(host.status()["restore_reconciled_parameters"], 7);
}

TEST(ToneSnapshotCapture, PlugInWithoutFullStateCannotBeSaved) {
  ProgramLayout layout(testComponent("without-full-state"));
  ToneHostSession host(layout.program());
  EXPECT_EQ(host.error({{"action", "save"}, {"key", "t"}}), "Plug-in does not expose a restorable state.");
  // A refused save must not leave an empty or partial file under the key.
  EXPECT_FALSE(fs::exists(host.statePath("t")));
}

}  // namespace
}  // namespace ravo::testing
