// The probe's report builders: input entries from an inventory, the voice report when the
// inventory fails, the lid state and the microphone permission from fixture folders.
#include "engine_process.h"
#include "lid_state.h"
#include "microphone_permission.h"
#include "voice_status.h"

#include "ravo/platform/simulated_hardware.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace ravo::probe {
namespace {

namespace fs = std::filesystem;
using platform::SimulatedDevice;
using platform::SimulatedHardware;
using platform::SimulatedMachine;
using testing::TemporaryFolder;

// Builds a simulated device whose uid follows from its name. Each number in inputs and outputs is
// the channel count of one buffer, so {1, 1} is two buffers of one channel and is reported as 2
// channels.
SimulatedDevice device(platform::AudioObjectId id, std::string name, std::vector<uint32_t> inputs,
                       std::vector<uint32_t> outputs) {
  SimulatedDevice d;
  d.id = id;
  d.name = name;
  d.uid = name + "-uid";
  d.inputBuffers = std::move(inputs);
  d.outputBuffers = std::move(outputs);
  d.nominalRate = 44'100;
  return d;
}

TEST(VoiceStatus, InputsAreTheDevicesWithInputChannelsInInventoryOrder) {
  // The ids 5, 9, 7 are deliberately out of order: the expected inputs are 9 and then 7, which
  // sorting by id would reverse. Device 5 has outputs only and drops out.
  SimulatedMachine machine{.devices = {device(5, "Speakers", {}, {2}), device(9, "Interface", {1, 1}, {2}),
                                       device(7, "Microphone", {1}, {})}};
  // Index 2 is the microphone; its alive value of 0 has to arrive in the report as false.
  machine.devices[2].alive = 0;
  const Json report = voiceStatusReport(SimulatedHardware(machine));
  const Json& inputs = report["inputs"];
  // An ASSERT, because the checks below index both entries.
  ASSERT_EQ(inputs.size(), 2u) << "the output-only device is no input";
  // Comparing the whole object also fails on a surplus key. JSON numbers compare by value, so
  // 44100.0 matches the rate set as 44'100.
  EXPECT_EQ(inputs[0], (Json{{"core_id", 9}, {"name", "Interface"}, {"uid", "Interface-uid"},
                             {"alive", true}, {"sample_rate", 44100.0}, {"channels", 2}}));
  EXPECT_EQ(inputs[1]["core_id"], 7);
  EXPECT_EQ(inputs[1]["alive"], false);
  EXPECT_EQ(inputs[1]["channels"], 1);
}

TEST(VoiceStatus, AnInventoryThatCannotBeReadGivesNoInputsAndTheReportStillStands) {
  SimulatedMachine unreadable;
  // Makes the device listing fail, which takes voiceStatusReport through its catch.
  unreadable.listStatus = -1;
  const Json report = voiceStatusReport(SimulatedHardware(unreadable));
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // The report is built with "permission" first but is expected in name order, so the order comes
  // from the Json type and not from the code that fills it.
  EXPECT_EQ(keys, (std::vector<std::string>{"inputs", "lid_closed", "microphone_accessed", "permission"}));
  // The list must be an empty array; null would not compare equal.
  EXPECT_EQ(report["inputs"], Json::array());
  EXPECT_EQ(report["microphone_accessed"], false);
}

// Writes each file (path below the folder → content).
void writeFiles(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    // An ofstream creates a file but no folders, so the button's folder has to be made first.
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << content;
  }
}

TEST(LidState, TheFirstButtonThatSaysOpenOrClosedDecides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<bool> closed;
  };
  // In the last case "\n" holds no word, so LID0 matches neither state and LID1 decides: false. In
  // the case before it LID0 says closed, so LID1's "open" is never reached: true.
  const std::vector<Case> cases = {
      {"no lid buttons", {}, std::nullopt},
      {"open", {{"LID0/state", "state:      open\n"}}, false},
      {"closed", {{"LID0/state", "state:      closed\n"}}, true},
      {"a state that says neither", {{"LID0/state", "state:      unknown\n"}}, std::nullopt},
      {"a button without a state file", {{"LID0/info", "x\n"}}, std::nullopt},
      {"the first in name order", {{"LID1/state", "state: open\n"}, {"LID0/state", "state: closed\n"}}, true},
      {"an unreadable first is passed over", {{"LID0/state", "\n"}, {"LID1/state", "state: open\n"}}, false},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's buttons out of the next.
    TemporaryFolder folder;
    writeFiles(folder.path(), c.files);
    // Compares optionals, so nullopt and false count as different answers.
    EXPECT_EQ(lidClosed(folder.path()), c.closed) << c.name;
  }
  // A root that does not exist takes the error path of the directory listing, unlike the empty
  // folder in the first case.
  EXPECT_EQ(lidClosed("/nonexistent/lid"), std::nullopt);
}

TEST(MicrophonePermission, SandboxNodesAndJackDecideInThatOrder) {
  struct Case {
    const char* name;
    bool sandbox;
    std::vector<std::string> nodes;
    bool jackCapture;
    const char* permission;
  };
  // The first case sets all three kinds of evidence and still expects "unknown", because the
  // marker is checked first. In the ALSA case only pcmC1D0c matches the capture pattern; controlC0
  // and pcmC0D0p are skipped.
  const std::vector<Case> cases = {
      {"inside a sandbox, whatever else", true, {"pcmC0D0c"}, true, kPermissionUnknown},
      {"a JACK server with capture ports", false, {}, true, kPermissionAuthorized},
      {"an ALSA capture node open to this user", false, {"controlC0", "pcmC0D0p", "pcmC1D0c"}, false, kPermissionAuthorized},
      {"playback nodes only", false, {"controlC0", "pcmC0D0p"}, false, kPermissionUnknown},
      {"no sound nodes at all", false, {}, false, kPermissionUnknown},
  };
  for (const auto& c : cases) {
    TemporaryFolder folder;
    // Positional initialisation: the marker path comes first, then the folder of sound nodes, as
    // PermissionPlaces declares them.
    PermissionPlaces places{(fs::path(folder.path()) / "flatpak-info").string(),
                            (fs::path(folder.path()) / "snd").string()};
    fs::create_directories(places.soundNodes);
    // Only the marker's existence counts; its content is not read.
    if (c.sandbox) std::ofstream(places.sandboxMarker) << "[Application]\n";
    // Ordinary files can stand in for device nodes, since the function looks only at names and
    // access rights.
    for (const auto& node : c.nodes) std::ofstream(fs::path(places.soundNodes) / node) << "";
    EXPECT_EQ(microphonePermission(c.jackCapture, places), c.permission) << c.name;
  }
}

}  // namespace
}  // namespace ravo::probe
