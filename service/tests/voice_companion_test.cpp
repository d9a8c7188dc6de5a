// The companion's typed commands, identity and MIDI mapping against a stand-in studio and MIDI
// connection: what each command restores, what it sends, and what it refuses.
#include "voice_companion.h"

#include "service_failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ravo::service;

// Stands in for the studio and records the calls it receives. The lists keep the order of the
// calls, so a test can compare whole sequences, and the public fields let it change the library,
// the connection or the playing song between two commands.
class FakeStudio : public CompanionActions {
public:
  std::vector<std::string> tones{"Clean", "Crunch", "Lead"};
  std::vector<std::string> restored;
  bool connected = true;
  // An empty list is not the same as no value: it means a song plays that has no tones.
  std::optional<std::vector<std::string>> songSlots;  // a song plays when set
  std::vector<int> switchedSlots;
  std::vector<std::string> toneNames() override { return tones; }
  Json restoreStudioTone(const std::string& name) override {
    // The failure comes before the name is recorded, so restored holds only the tones that were
    // really restored.
    if (!connected) throw ServiceFailure("Connect the studio first.");
    restored.push_back(name);
    return Json{{"job", "restore"}};
  }
  std::optional<std::vector<std::string>> songToneSlots() override { return songSlots; }
  // The slot is not checked here, so a refusal of a slot out of range has to come from the
  // companion itself.
  Json switchSongTone(int slot) override {
    switchedSlots.push_back(slot);
    return Json{{"running", true}};
  }
  Json voiceStatus() override { return Json{{"microphone_accessed", false}, {"inputs", Json::array()}}; }
};

// Lives in the fixture rather than in FakeMidi, because the companion owns the sender and destroys
// it. The log stays readable afterwards and continues across several companions in one test.
struct MidiLog {
  std::vector<std::pair<int, int>> programChanges;  // channel, program
  std::string openedAs;
  bool open = false;
  bool failSends = false;
};

class FakeMidi : public MidiSender {
public:
  explicit FakeMidi(MidiLog& log) : log_(log) {}
  std::vector<std::string> destinations() override { return {"Host:midi_in"}; }
  // Returned text is the reason for a failure, and no value means success. A call without a
  // destination is accepted, and a refused one leaves the log as it was.
  std::optional<std::string> open(const std::string& portName, const std::optional<std::string>& destination) override {
    if (destination && *destination != "Host:midi_in") return std::string("That MIDI destination is no longer there.");
    log_.openedAs = portName;
    log_.open = true;
    return std::nullopt;
  }
  void close() override { log_.open = false; }
  bool isOpen() const override { return log_.open; }
  // This succeeds even while the port is closed, so a test that expects no message after a
  // disconnect relies on the companion checking the connection first.
  std::optional<std::string> sendProgramChange(int channel, int program) override {
    if (log_.failSends) return std::string("The MIDI connection is not open.");
    log_.programChanges.emplace_back(channel, program);
    return std::nullopt;
  }

private:
  MidiLog& log_;
};

class VoiceCompanionTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run side by side out of each
    // other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("ravo-companion-" + std::to_string(getpid()) + "-" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an earlier run that was cut short may have left a folder of the
    // same name with an old companion.json in it.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Each call builds a new companion on the same settings file, studio and log. Destroying one and
  // calling this again therefore acts as a restart of the service.
  std::unique_ptr<VoiceCompanion> companion(bool autoConnect = true) {
    return std::make_unique<VoiceCompanion>(folder_ / "companion.json", studio_, std::make_unique<FakeMidi>(midi_),
                                            autoConnect);
  }
  // Gives the text of a ServiceFailure, or an empty string when the call succeeds, so comparing it
  // with a message also fails if nothing was refused. Exceptions of other types pass through and
  // fail the test.
  static std::string failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const ServiceFailure& failure) {
      return failure.what();
    }
    return "";
  }

  std::filesystem::path folder_;
  FakeStudio studio_;
  MidiLog midi_;
};

TEST_F(VoiceCompanionTest, ToneCommandsWalkTheSavedTonesAndRestoreEachInTheStudio) {
  auto voice = companion();
  // The steps build on each other. The first "next tone" has no current tone and takes the first;
  // the one after Lead wraps round to Clean, and "previous tone" from Clean wraps back to Lead. A
  // leading name, a number in digits or words, and a tone's name in lower case are understood as
  // well.
  const std::pair<const char*, const char*> steps[] = {
      {"next tone", "Clean"},  {"next tone", "Crunch"}, {"Riff, next tone", "Lead"}, {"next tone", "Clean"},
      {"previous tone", "Lead"}, {"tone 2", "Crunch"},  {"tone three", "Lead"},     {"clean", "Clean"},
  };
  for (const auto& [said, tone] : steps) {
    const Json reply = voice->command(Json{{"text", said}});
    EXPECT_EQ(reply["tone"], tone) << said;
    EXPECT_EQ(reply["answer"], std::string("Switching to ") + tone + ".") << said;
    // No MIDI connection was opened in this test, so a command succeeds without sending a program.
    EXPECT_EQ(reply["midi_sent"], false) << said;
    EXPECT_EQ(studio_.restored.back(), tone) << said;
  }
  // Exactly one restore per command: a repeated or extra one would leave the last entry right but
  // the count wrong.
  EXPECT_EQ(studio_.restored.size(), std::size(steps));
  EXPECT_EQ(voice->companionState()["last_command"]["answer"], "Switching to Clean.");
}

TEST_F(VoiceCompanionTest, WhileASongPlaysCommandsSwitchItsSlotsNotTheStudio) {
  auto voice = companion();
  voice->midiConnect(Json::object());
  studio_.songSlots = std::vector<std::string>{"Lead", "Clean"};
  // The song starts on its first slot, so "next tone" is its second.
  const std::pair<const char*, int> steps[] = {{"next tone", 1}, {"next tone", 0}, {"previous tone", 1},
                                               {"tone 1", 0},    {"clean", 1},     {"lead", 0}};
  // With the slots Lead and Clean, "next tone" goes from 0 to 1 and then wraps to 0, and "previous
  // tone" wraps to 1. "tone 1" counts from one and means slot 0, while the names find their own
  // slots.
  for (const auto& [said, slot] : steps) {
    const Json reply = voice->command(Json{{"text", said}});
    EXPECT_EQ(reply["tone"], (*studio_.songSlots)[static_cast<size_t>(slot)]) << said;
    EXPECT_TRUE(reply.contains("song")) << said;
  }
  const std::vector<int> expectedSlots{1, 0, 1, 0, 1, 0};
  EXPECT_EQ(studio_.switchedSlots, expectedSlots);
  EXPECT_TRUE(studio_.restored.empty());
  // The program sent is the tone's place in the studio's library: Lead 2, Clean 0.
  ASSERT_EQ(midi_.programChanges.size(), 6u);
  EXPECT_EQ(midi_.programChanges[0].second, 0);
  EXPECT_EQ(midi_.programChanges[5].second, 2);

  // Crunch is in the studio's library but not in this song, and while a song plays only its own
  // slots count.
  EXPECT_EQ(failureOf([&] { voice->command(Json{{"text", "crunch"}}); }), kNoSuchSongToneMessage);
  // A song slot whose tone has left the library has no program unless the mapping gives one.
  studio_.songSlots = std::vector<std::string>{"Lead", "Old Tone"};
  const Json orphan = voice->command(Json{{"text", "tone 2"}});
  // The command itself still succeeds and switches the slot; the missing program is reported
  // beside the result instead of undoing it.
  EXPECT_EQ(orphan["midi_sent"], false);
  EXPECT_EQ(orphan["midi_error"], kNoProgramMessage);
  voice->setMidiMapping(Json{{"programs", {{"Old Tone", 30}}}});
  // The mapping is looked up by the tone's name, so it also serves a tone that the library no
  // longer has.
  EXPECT_EQ(voice->command(Json{{"text", "tone 2"}})["midi_program"], 30);
  EXPECT_EQ(failureOf([&] { voice->command(Json{{"text", "tone 3"}}); }), kNoSuchSongToneMessage);
  // A song without slots is still the target. The command is refused rather than passed on to the
  // studio.
  studio_.songSlots = std::vector<std::string>{};
  EXPECT_EQ(failureOf([&] { voice->command(Json{{"text", "next tone"}}); }), kSongHasNoTonesMessage);

  // Once the song stops, the studio is the target again.
  studio_.songSlots.reset();
  EXPECT_EQ(voice->command(Json{{"text", "tone 2"}})["tone"], "Crunch");
  // This is the only restore of the whole test, so none of the commands given during the song
  // reached the studio.
  EXPECT_EQ(studio_.restored, std::vector<std::string>{"Crunch"});
}

// With no current tone, stepping backwards starts from the end of the list, just as stepping
// forwards starts from its beginning.
TEST_F(VoiceCompanionTest, PreviousToneBeforeAnyChoiceTakesTheLast) {
  EXPECT_EQ(companion()->command(Json{{"text", "previous tone"}})["tone"], "Lead");
}

TEST_F(VoiceCompanionTest, RefusedCommands) {
  auto voice = companion();
  EXPECT_EQ(failureOf([&] { voice->command(Json{{"text", "play something nice"}}); }), kCommandUnknownMessage);
  EXPECT_EQ(failureOf([&] { voice->command(Json{{"text", 3}}); }), kCommandTextMessage);
  EXPECT_EQ(failureOf([&] { voice->command(Json::object()); }), kCommandTextMessage);
  // The library has three tones, so four is the first number out of range.
  EXPECT_EQ(failureOf([&] { voice->command(Json{{"text", "tone 4"}}); }), kNoSuchToneNumberMessage);
  // The companion already exists when the list is emptied, so it has to ask the studio for the
  // names at the command and not keep an earlier copy.
  studio_.tones.clear();
  EXPECT_EQ(failureOf([&] { voice->command(Json{{"text", "next tone"}}); }), kNoTonesMessage);
  EXPECT_TRUE(studio_.restored.empty());
  // A refused command is not remembered, so the state shows no last command at all.
  EXPECT_TRUE(voice->companionState()["last_command"].is_null());
}

TEST_F(VoiceCompanionTest, DisconnectedStudioIsReportedAndMidiStillSent) {
  auto voice = companion();
  ASSERT_FALSE(voice->midiConnect(Json::object()).contains("error"));
  studio_.connected = false;
  // The studio's failure is placed inside the reply instead of being thrown, so the MIDI half of
  // the command still happens.
  const Json reply = voice->command(Json{{"text", "crunch"}});
  EXPECT_EQ(reply["studio"]["error"], "Connect the studio first.");
  EXPECT_EQ(reply["midi_sent"], true);
  ASSERT_EQ(midi_.programChanges.size(), 1u);
  // Without a mapping the channel is 1 and the program is the tone's position counted from zero,
  // which is 1 for Crunch.
  EXPECT_EQ(midi_.programChanges[0], std::make_pair(1, 1));
}

TEST_F(VoiceCompanionTest, MidiProgramsFollowTheMappingAndChannel) {
  auto voice = companion();
  ASSERT_FALSE(voice->midiConnect(Json{{"destination", "Host:midi_in"}}).contains("error"));
  // The port is opened under the companion's name, and "Riff" is the name it has before any other
  // is set.
  EXPECT_EQ(midi_.openedAs, "Riff");
  // Only Lead is mapped. "lead" therefore sends 42, while "tone 1" means Clean and falls back to
  // its position 0; both use channel 10.
  voice->setMidiMapping(Json{{"channel", 10}, {"programs", {{"Lead", 42}}}});
  voice->command(Json{{"text", "lead"}});
  voice->command(Json{{"text", "tone 1"}});
  const std::vector<std::pair<int, int>> expected{{10, 42}, {10, 0}};
  EXPECT_EQ(midi_.programChanges, expected);
  const Json midi = voice->companionState()["midi"];
  EXPECT_EQ(midi["connected"], true);
  EXPECT_EQ(midi["destination"], "Host:midi_in");
  EXPECT_EQ(midi["programs"]["Lead"], 42);

  midi_.failSends = true;
  // A failed send does not fail the command; the sender's own text is passed on in the reply.
  const Json failed = voice->command(Json{{"text", "crunch"}});
  EXPECT_EQ(failed["midi_sent"], false);
  EXPECT_EQ(failed["midi_error"], "The MIDI connection is not open.");

  voice->midiDisconnect();
  // Sending works again from here on, so the false below can come only from the closed connection.
  midi_.failSends = false;
  EXPECT_EQ(voice->command(Json{{"text", "clean"}})["midi_sent"], false);
  // Still the two messages from the beginning: neither the failed send nor the command after the
  // disconnect added one.
  EXPECT_EQ(midi_.programChanges.size(), 2u);
}

TEST_F(VoiceCompanionTest, BadMappingsAndDestinationsAreRefusedAndChangeNothing) {
  auto voice = companion();
  // The channel has to be a whole number from 1 to 16, so 0, 17 and 1.5 are refused. A program has
  // to be a number from 0 to 127, which rules out -1, 128 and the text "5", and the programs have
  // to be an object, not an array.
  const std::pair<Json, const char*> cases[] = {
      {Json{{"channel", 0}}, kMidiChannelMessage},
      {Json{{"channel", 17}}, kMidiChannelMessage},
      {Json{{"channel", 1.5}}, kMidiChannelMessage},
      {Json{{"programs", {{"Clean", 128}}}}, kMidiProgramMessage},
      {Json{{"programs", {{"Clean", -1}}}}, kMidiProgramMessage},
      {Json{{"programs", {{"Clean", "5"}}}}, kMidiProgramMessage},
      {Json{{"programs", Json::array()}}, kMidiProgramMessage},
  };
  for (const auto& [body, message] : cases) {
    EXPECT_EQ(failureOf([&] { voice->setMidiMapping(body); }), message) << body.dump();
  }
  // The defaults are still in place, so no refused body was applied in part.
  EXPECT_EQ(voice->companionState()["midi"]["channel"], 1);
  EXPECT_TRUE(voice->companionState()["midi"]["programs"].empty());
  // A malformed destination is refused with a failure. A well-formed one that does not exist gives
  // an ordinary reply with an "error" and the current MIDI state.
  EXPECT_EQ(failureOf([&] { voice->midiConnect(Json{{"destination", ""}}); }), kMidiDestinationMessage);
  const Json gone = voice->midiConnect(Json{{"destination", "Elsewhere:in"}});
  EXPECT_EQ(gone["error"], "That MIDI destination is no longer there.");
  EXPECT_EQ(gone["midi"]["connected"], false);
}

TEST_F(VoiceCompanionTest, WhoAreYouAnswersWithTheNameAndSendsNoMidi) {
  auto voice = companion();
  voice->midiConnect(Json::object());
  // The connection is already open here, so changing the name has to open the port again for other
  // programs to see the new one.
  voice->setIdentity(Json{{"name", "Nova"}, {"character", "steady"}, {"style", "brief"}});
  EXPECT_EQ(midi_.openedAs, "Nova");  // the port follows the name
  const Json reply = voice->command(Json{{"text", "Nova, who are you?"}});
  EXPECT_EQ(reply["answer"], "I'm Nova, your steady voice companion.");
  // The connection is open, so nothing is sent because the question chooses no tone, not because
  // sending was impossible.
  EXPECT_EQ(reply["midi_sent"], false);
  EXPECT_TRUE(midi_.programChanges.empty());
  EXPECT_TRUE(studio_.restored.empty());
}

TEST_F(VoiceCompanionTest, IdentityIsCheckedKeptPrivatelyAndReadBack) {
  {
    auto voice = companion();
    EXPECT_EQ(voice->companionState()["identity"], (Json{{"name", "Riff"}, {"character", "spark"}, {"style", "playful"}}));
    // The bodies cover an empty name, blanks only, 41 characters, a line break, a value of the
    // wrong type, an unknown style and a body that is not an object. The style has its own
    // message; the rest share one.
    const std::pair<Json, const char*> refused[] = {
        {Json{{"name", ""}}, kIdentityTextMessage},
        {Json{{"name", "   "}}, kIdentityTextMessage},
        {Json{{"name", std::string(41, 'a')}}, kIdentityTextMessage},
        {Json{{"name", "Ri\nff"}}, kIdentityTextMessage},
        {Json{{"character", 5}}, kIdentityTextMessage},
        {Json{{"style", "grumpy"}}, kIdentityStyleMessage},
        {Json::array(), kIdentityTextMessage},
    };
    for (const auto& [body, message] : refused) {
      EXPECT_EQ(failureOf([&] { voice->setIdentity(body); }), message) << body.dump();
    }
    // Neither reading the defaults nor a refused change creates the file, so its presence means
    // that something was really saved.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "companion.json"));
    // Only two fields are given. The name is trimmed, and the character keeps its earlier value,
    // as the last check of this test shows.
    voice->setIdentity(Json{{"name", "  Riff Raff "}, {"style", "calm"}});
  }
  struct stat info {};
  ASSERT_EQ(stat((folder_ / "companion.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The first companion is gone by now, so this identity can come only from the file.
  const Json identity = companion()->companionState()["identity"];
  EXPECT_EQ(identity, (Json{{"name", "Riff Raff"}, {"character", "spark"}, {"style", "calm"}}));
}

// Each block ends by destroying its companion, which matters because the next one reads what the
// previous one saved. The middle start does not connect, yet the start after it does, so skipping
// the connection once must not erase the saved wish to have it.
TEST_F(VoiceCompanionTest, AnOpenMidiConnectionOpensAgainAtTheNextStartUnlessToldNotTo) {
  {
    auto voice = companion();
    voice->midiConnect(Json{{"destination", "Host:midi_in"}});
    voice->setMidiMapping(Json{{"channel", 5}, {"programs", {{"Crunch", 9}}}});
  }
  EXPECT_FALSE(midi_.open);  // closed with the service
  {
    auto voice = companion(/*autoConnect=*/false);
    EXPECT_FALSE(midi_.open);
    const Json midi = voice->companionState()["midi"];
    EXPECT_EQ(midi["connected"], false);
    EXPECT_EQ(midi["channel"], 5);  // the settings stay for when the guitarist connects
    EXPECT_EQ(midi["programs"]["Crunch"], 9);
  }
  {
    auto voice = companion();
    EXPECT_TRUE(midi_.open);
    const Json midi = voice->companionState()["midi"];
    EXPECT_EQ(midi["connected"], true);
    EXPECT_EQ(midi["destination"], "Host:midi_in");
    voice->command(Json{{"text", "crunch"}});
    // Channel 5 and program 9 were saved two starts earlier, so the mapping comes back together
    // with the connection.
    EXPECT_EQ(midi_.programChanges.back(), std::make_pair(5, 9));
    voice->midiDisconnect();
  }
  companion();
  EXPECT_FALSE(midi_.open);  // disconnected last time: stays closed
}

TEST_F(VoiceCompanionTest, DamagedIdentityFileFallsBackToTheDefault) {
  // The text is broken JSON. Building the companion must not throw on it, or one damaged file
  // would keep the service from starting.
  std::ofstream(folder_ / "companion.json") << "{not json";
  EXPECT_EQ(companion()->companionState()["identity"]["name"], "Riff");
}

TEST_F(VoiceCompanionTest, StopListeningByCommandLeavesTheMicrophoneOff) {
  auto voice = companion();
  const Json reply = voice->command(Json{{"text", "stop listening"}});
  // The command also works when nothing is listening: the state is "off" and the usual answer is
  // given, without an error.
  EXPECT_EQ(reply["voice"]["state"], "off");
  EXPECT_EQ(reply["answer"], kStoppedListeningAnswer);
  EXPECT_EQ(voice->voice()["microphone_accessed"], false);
}

// The voice side without a sound server: what is refused before the microphone, and what
// happens when it cannot open.
class VoiceListeningTest : public VoiceCompanionTest {
protected:
  void SetUp() override {
    // The folder has to be prepared first, because the tests below save the voice input in it.
    VoiceCompanionTest::SetUp();
    // No JACK server answers to this name: the microphone cannot open.
    setenv("JACK_DEFAULT_SERVER", ("ravo-absent-" + std::to_string(getpid())).c_str(), 1);
  }
  // The microphone is opened in the background, so its outcome has to be polled for, here for up
  // to ten seconds.
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline counts a condition that became true during the final sleep.
    return condition();
  }
};

TEST_F(VoiceListeningTest, ListeningNeedsAVoiceInputAndTheInputIsChecked) {
  auto voice = companion();
  // resume reports the missing input inside an ordinary reply that also carries the voice state,
  // whereas startTest throws the same message as a failure.
  const Json resume = voice->resume();
  EXPECT_EQ(resume["error"], kChooseMicrophoneMessage);
  EXPECT_EQ(resume["voice"]["state"], "off");
  EXPECT_EQ(failureOf([&] { voice->startTest(); }), kChooseMicrophoneMessage);

  // Both parts are required: the uid has to be non-empty text, and the channel a whole number
  // counted from 1. A missing channel, the text "2" and 2.5 are all refused with the same message.
  const Json refused[] = {
      Json::object(),
      Json{{"uid", "Test Interface"}},
      Json{{"uid", ""}, {"channel", 1}},
      Json{{"uid", 7}, {"channel", 1}},
      Json{{"uid", "Test Interface"}, {"channel", 0}},
      Json{{"uid", "Test Interface"}, {"channel", "2"}},
      Json{{"uid", "Test Interface"}, {"channel", 2.5}},
      Json::array(),
  };
  for (const Json& body : refused) {
    EXPECT_EQ(failureOf([&] { voice->setVoiceInput(body); }), kVoiceInputMessage) << body.dump();
  }
  // Still null, so none of the refused bodies left a partial choice behind.
  EXPECT_EQ(voice->voice()["input"], nullptr);
  const Json chosen = voice->setVoiceInput(Json{{"uid", "Test Interface"}, {"channel", 4}});
  EXPECT_EQ(chosen["voice"]["input"], (Json{{"uid", "Test Interface"}, {"channel", 4}}));
  EXPECT_EQ(chosen["voice"]["state"], "off") << "choosing the input opens nothing";
  EXPECT_EQ(chosen["voice"]["microphone_accessed"], false);
  // The first companion is destroyed before the next reads the file, so the input can only have
  // been kept on disk.
  voice.reset();
  EXPECT_EQ(companion()->voice()["input"], (Json{{"uid", "Test Interface"}, {"channel", 4}}));
}

TEST_F(VoiceListeningTest, AMicrophoneThatCannotOpenEndsInOffWithTheReasonAndIsTriedAgainAtStart) {
  {
    auto voice = companion();
    voice->setVoiceInput(Json{{"uid", "Test Interface"}, {"channel", 1}});
    // resume returns before the microphone has been tried, so the reply says "starting" and the
    // failure appears only in a later state.
    EXPECT_EQ(voice->resume()["voice"]["state"], "starting");
    ASSERT_TRUE(eventually([&] { return voice->voice()["state"] == "off"; })) << voice->voice().dump();
    // The reason stays in the state after it has gone back to "off", where a caller that polls can
    // still find it.
    EXPECT_EQ(voice->voice()["message"], ravo::platform::kMicrophoneNoServerMessage);
    EXPECT_EQ(voice->voice()["microphone_accessed"], false);
  }
  // The guitarist asked to listen and did not stop: the next start tries again, unless told not to.
  EXPECT_EQ(companion(false)->voice()["state"], "off");
  auto again = companion(true);
  // The constructor does not wait for the microphone either, so an absent sound server cannot hold
  // up the start.
  EXPECT_EQ(again->voice()["state"], "starting");
  ASSERT_TRUE(eventually([&] { return again->voice()["state"] == "off"; }));
  // "Stop listening" is remembered: nothing opens at the next start. The failure is old news.
  EXPECT_EQ(again->stop()["voice"]["message"], nullptr);
  // The old companion has to be gone before the next start reads the settings, which now record
  // that listening was stopped. Automatic connection is on in that start, so only the saved choice
  // can keep it "off".
  again.reset();
  EXPECT_EQ(companion(true)->voice()["state"], "off");
}

}  // namespace
