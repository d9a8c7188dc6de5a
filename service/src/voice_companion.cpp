/*
 * Turns typed and spoken commands into tone changes in the studio or a song, with MIDI program
 * changes alongside, and keeps the voice, identity and MIDI settings in one JSON file. listening_
 * decides when the microphone opens or closes; applyLocked carries its requests out on listener_,
 * whose callbacks report the outcome back to listening_. Typed text enters through command and
 * recognised speech through heard; both fetch the tone lists before taking mutex_ and then meet in
 * perform. perform, toneCommand and the methods ending in Locked need mutex_ held by their caller.
 */
#include "voice_companion.h"

#include "json_files.h"
#include "service_failure.h"

#include "midi_output.h"
#include "ravo/numbers.h"
#include "ravo/voice/command_parser.h"

#include <algorithm>
#include <cmath>

namespace ravo::service {

namespace {

// Passes each call on to companion::MidiOutput, so that VoiceCompanion depends on the MidiSender
// interface alone. Where a call returns an optional string, a value is the failure text and an
// empty optional means success.
class JackMidiSender : public MidiSender {
public:
  std::vector<std::string> destinations() override { return out_.destinations(); }
  std::optional<std::string> open(const std::string& portName, const std::optional<std::string>& destination) override {
    return out_.open(portName, destination);
  }
  void close() override { out_.close(); }
  bool isOpen() const override { return out_.isOpen(); }
  std::optional<std::string> sendProgramChange(int channel, int program) override {
    return out_.sendProgramChange(channel, program);
  }

private:
  companion::MidiOutput out_;
};

// Far more inputs than any interface has; a number past a device's own is refused when it opens.
constexpr int kHighestVoiceChannel = 256;
// How long the level test runs unless the guitarist ends it sooner.
constexpr auto kLevelTestLength = std::chrono::seconds(30);

// A whole number from `lowest` to `highest`, by the engines' integer rule.
std::optional<int> wholeNumber(const Json& value, int lowest, int highest) {
  const std::optional<int64_t> whole = integerValue(&value);
  // The range is checked on the 64-bit value, before the cast, so a huge number cannot wrap round
  // into the allowed range.
  if (!whole || *whole < lowest || *whole > highest) return std::nullopt;
  return static_cast<int>(*whole);
}

}  // namespace

std::unique_ptr<MidiSender> jackMidiSender() { return std::make_unique<JackMidiSender>(); }

// `midi` may be null, which is why its uses are guarded throughout. With autoConnect false the
// settings are still loaded, but neither the microphone nor the MIDI port is opened.
VoiceCompanion::VoiceCompanion(std::filesystem::path settingsFile, CompanionActions& actions,
                               std::unique_ptr<MidiSender> midi, bool autoConnect, voice::SpeechModel speechModel)
    : settingsFile_(std::move(settingsFile)), actions_(actions), midi_(std::move(midi)) {
  listener_ = std::make_unique<VoiceListener>(static_cast<ListenerEvents&>(*this), std::move(speechModel));
  // A damaged settings file must not keep the service from starting: what cannot be read is left
  // at its default, and the next change replaces the file.
  std::optional<Json> stored;
  try {
    stored = readJsonFile(settingsFile_);
    // `stored` is already set here, so when identityFrom refuses the identity, the voice and MIDI
    // settings below are still read from the same file.
    if (stored) identity_ = identityFrom(*stored, CompanionIdentity{});
  } catch (const ServiceFailure&) {
    identity_ = CompanionIdentity{};
  }
  const Json voiceSettings = stored ? stored->value("voice", Json::object()) : Json::object();
  if (voiceSettings.is_object()) {
    const Json uid = voiceSettings.value("uid", Json());
    const std::optional<int> channel = wholeNumber(voiceSettings.value("channel", Json()), 1, kHighestVoiceChannel);
    // The uid and channel are taken together or not at all: a stored uid with channel 0 leaves no
    // microphone chosen.
    if (uid.is_string() && !uid.get<std::string>().empty() && channel) {
      voiceUid_ = uid.get<std::string>();
      voiceChannel_ = *channel;
    }
    listeningWanted_ = voiceSettings.value("listening", false) == true;
  }
  const Json midiSettings = stored ? stored->value("midi", Json::object()) : Json::object();
  if (midiSettings.is_object()) readMidiSettings(midiSettings, autoConnect);
  // A companion that was listening when the service last stopped listens again.
  if (autoConnect && listeningWanted_ && voiceUid_) {
    // The listener's callbacks take this mutex too, so one that arrives early waits until this
    // request has been applied.
    std::lock_guard lock(mutex_);
    applyLocked(listening_.resume());
  }
}

// Reads each setting on its own: a value out of range is skipped and the others are kept.
// setMidiMapping is stricter and refuses the whole request for one bad value.
void VoiceCompanion::readMidiSettings(const Json& midiSettings, bool autoConnect) {
  if (auto channel = wholeNumber(midiSettings.value("channel", Json()), 1, 16)) midiChannel_ = *channel;
  if (midiSettings.contains("programs") && midiSettings["programs"].is_object()) {
    for (const auto& [tone, value] : midiSettings["programs"].items()) {
      if (auto program = wholeNumber(value, 0, 127)) programs_[tone] = *program;
    }
  }
  const Json destination = midiSettings.value("destination", Json());
  if (destination.is_string() && !destination.get<std::string>().empty()) midiDestination_ = destination.get<std::string>();
  // The connection open when the service last stopped opens again, unless the service was told
  // to open nothing by itself.
  if (autoConnect && midiSettings.value("connected", false) == true && midi_) {
    // A returned value means the port did not open; the destination is then forgotten, and
    // midiLocked reports none.
    if (midi_->open(identity_.name, midiDestination_)) midiDestination_.reset();
  }
}

// Builds what the settings file holds. The identity is a parameter so that setIdentity can write a
// new one before adopting it.
Json VoiceCompanion::settingsLocked(const CompanionIdentity& identity) const {
  Json settings = identity.toJson();
  settings["midi"] = midiLocked();
  // midiLocked takes the port from identity_, which still has the old name while setIdentity
  // writes the new one. The name is not read back from here, so it is left out. "connected" stays,
  // as readMidiSettings uses it to decide whether to reopen the port.
  settings["midi"].erase("port");
  settings["voice"] = Json{{"uid", voiceUid_ ? Json(*voiceUid_) : Json(nullptr)},
                           {"channel", voiceChannel_},
                           {"listening", listeningWanted_}};
  return settings;
}

void VoiceCompanion::saveLocked() { writeJsonFile(settingsFile_, settingsLocked(identity_)); }

VoiceCompanion::~VoiceCompanion() {
  // The listener's worker calls into this object: it ends before anything else goes.
  listener_.reset();
  if (midi_) midi_->close();
}

Json VoiceCompanion::voiceLocked() const {
  const std::optional<double> level = listener_->levelDb();
  Json input = voiceUid_ ? Json{{"uid", *voiceUid_}, {"channel", voiceChannel_}} : Json(nullptr);
  return Json{{"state", listeningStateWord(listening_.state())},
              {"microphone_accessed", listener_->microphoneOpen()},
              {"level_db", level ? Json(std::round(*level * 10) / 10) : Json(nullptr)},
              {"input", input},
              {"message", voiceMessage_ ? Json(*voiceMessage_) : Json(nullptr)}};
}

// Carries out what listening_ asked for, the close before the open. An open without a chosen
// microphone is reported back to listening_ as failed, so its state does not wait for a callback
// that would not come.
void VoiceCompanion::applyLocked(CaptureRequest request) {
  if (request.close) listener_->close();
  if (!request.open) return;
  if (!voiceUid_) {
    listening_.openFailed();
    voiceMessage_ = kChooseMicrophoneMessage;
    return;
  }
  voiceMessage_.reset();
  // Channels count from 1 in the settings and from 0 in MicrophoneInput, so stored channel 1 opens
  // as 0.
  listener_->open(platform::MicrophoneInput{*voiceUid_, static_cast<uint32_t>(voiceChannel_ - 1)});
}

// Serves both the replies to the page and, through settingsLocked, the settings file; a field
// added here ends up in both.
Json VoiceCompanion::midiLocked() const {
  Json programs = Json::object();
  for (const auto& [tone, program] : programs_) programs[tone] = program;
  return Json{{"connected", midi_ && midi_->isOpen()},
              {"port", identity_.name},
              {"destination", midiDestination_ ? Json(*midiDestination_) : Json(nullptr)},
              {"channel", midiChannel_},
              {"programs", programs}};
}

Json VoiceCompanion::voice() const {
  std::lock_guard lock(mutex_);
  return voiceLocked();
}

Json VoiceCompanion::companionState() const {
  std::lock_guard lock(mutex_);
  return Json{{"voice", voiceLocked()},
              {"midi", midiLocked()},
              {"identity", identity_.toJson()},
              {"last_command", lastCommand_},
              {"available", true}};
}

Json VoiceCompanion::resume() {
  std::lock_guard lock(mutex_);
  // A missing microphone is answered with an error beside the voice state, whereas startTest
  // throws for it.
  if (!voiceUid_) return Json{{"error", kChooseMicrophoneMessage}, {"voice", voiceLocked()}};
  // A level test may have turned recognition off; listening needs it on again.
  listener_->setRecognising(true);
  applyLocked(listening_.resume());
  // listeningWanted_ records the wish that outlives a restart, apart from the state the microphone
  // is in. The file is written when the wish changes, not on repeated calls.
  if (!listeningWanted_) {
    listeningWanted_ = true;
    saveLocked();
  }
  return Json{{"voice", voiceLocked()}};
}

Json VoiceCompanion::stop() {
  std::lock_guard lock(mutex_);
  applyLocked(listening_.stop());
  voiceMessage_.reset();  // a failure to open is old news once the guitarist has stopped
  if (listeningWanted_) {
    listeningWanted_ = false;
    saveLocked();
  }
  return Json{{"voice", voiceLocked()}};
}

Json VoiceCompanion::startTest() {
  std::lock_guard lock(mutex_);
  if (!voiceUid_) throw ServiceFailure(kChooseMicrophoneMessage);
  const CaptureRequest request = listening_.startTest();
  // The deadline and the recogniser are touched only if listening_ really went into the test;
  // otherwise recognition stays as it was.
  if (listening_.state() == ListeningState::testing) {
    testUntil_ = std::chrono::steady_clock::now() + kLevelTestLength;
    // Turned off before applyLocked can open the microphone, so that test playing is not taken for
    // a command.
    listener_->setRecognising(false);
  }
  applyLocked(request);
  return Json{{"voice", voiceLocked()}};
}

Json VoiceCompanion::endTest() {
  std::lock_guard lock(mutex_);
  applyLocked(listening_.endTest());
  listener_->setRecognising(true);
  return Json{{"voice", voiceLocked()}};
}

Json VoiceCompanion::setVoiceInput(const Json& body) {
  const Json* uid = body.is_object() && body.contains("uid") ? &body["uid"] : nullptr;
  const std::optional<int> channel =
      body.is_object() ? wholeNumber(body.value("channel", Json()), 1, kHighestVoiceChannel) : std::nullopt;
  // The body is checked in full before anything is stored, so a good uid with channel 0 changes
  // nothing.
  if (uid == nullptr || !uid->is_string() || uid->get<std::string>().empty() || !channel) {
    throw ServiceFailure(kVoiceInputMessage);
  }
  std::lock_guard lock(mutex_);
  voiceUid_ = uid->get<std::string>();
  voiceChannel_ = *channel;
  saveLocked();
  // A microphone in use moves to the new input at once.
  const ListeningState state = listening_.state();
  // When off or stopping, the new input is just stored, and the next open request uses it.
  if (state != ListeningState::off && state != ListeningState::stopping) {
    voiceMessage_.reset();
    listener_->open(platform::MicrophoneInput{*voiceUid_, static_cast<uint32_t>(voiceChannel_ - 1)});
  }
  return Json{{"voice", voiceLocked()}};
}

Json VoiceCompanion::microphones() {
  // Called before mutex_ is taken, so a slow report does not hold up commands and the listener's
  // callbacks.
  Json report = actions_.voiceStatus();
  std::lock_guard lock(mutex_);
  report["voice"] = voiceLocked();
  return report;
}

void VoiceCompanion::captureOpened() {
  std::lock_guard lock(mutex_);
  listening_.opened();
}

void VoiceCompanion::captureFailed(const std::string& reason) {
  std::lock_guard lock(mutex_);
  listening_.openFailed();
  // The page sees this reason in the voice state until the next open or stop clears it.
  voiceMessage_ = reason;
}

void VoiceCompanion::deviceLost() {
  std::lock_guard lock(mutex_);
  listening_.deviceLost();
}

void VoiceCompanion::deviceBack() {
  std::lock_guard lock(mutex_);
  listening_.deviceBack();
  // A level test the loss interrupted does not come back: the companion listens.
  if (listening_.state() == ListeningState::listening) listener_->setRecognising(true);
}

void VoiceCompanion::captureClosed() {
  std::lock_guard lock(mutex_);
  // closed() may answer with a further request, which has to be carried out here.
  applyLocked(listening_.closed());
}

void VoiceCompanion::captureTick() {
  std::lock_guard lock(mutex_);
  // The time limit has no timer of its own: the test ends at the first tick 30 seconds or more
  // after startTest.
  if (listening_.state() == ListeningState::testing && std::chrono::steady_clock::now() >= testUntil_) {
    applyLocked(listening_.endTest());
    listener_->setRecognising(true);
  }
}

voice::CommandVocabulary VoiceCompanion::vocabulary() {
  // Fetched before the lock, as in heard and command, so that mutex_ is not held during this call
  // into actions_.
  std::vector<std::string> tones = actions_.toneNames();
  std::lock_guard lock(mutex_);
  return voice::CommandVocabulary{identity_.name, std::move(tones)};
}

void VoiceCompanion::heard(const voice::VoiceCommand& command) {
  const std::vector<std::string> library = actions_.toneNames();
  const std::optional<std::vector<std::string>> songSlots = actions_.songToneSlots();
  std::lock_guard lock(mutex_);
  // Only while listening: a command finished just as the guitarist stopped or began the level
  // test is dropped.
  if (listening_.state() != ListeningState::listening) return;
  try {
    perform(command, library, songSlots);
  } catch (const ServiceFailure& failure) {
    // Nobody waits for a reply to a spoken command: the page shows the answer as the last command.
    lastCommand_ = Json{{"heard", command.heard}, {"answer", failure.what()}, {"midi_sent", false}, {"spoken", true}};
    return;
  }
  // perform has just replaced lastCommand_, so the mark belongs to this command; a typed command
  // leaves it without one.
  lastCommand_["spoken"] = true;
}

Json VoiceCompanion::setIdentity(const Json& body) {
  std::lock_guard lock(mutex_);
  const CompanionIdentity identity = identityFrom(body, identity_);
  // Written before identity_ changes: if the write throws, the old identity stays in force.
  writeJsonFile(settingsFile_, settingsLocked(identity));
  const bool renamed = identity.name != identity_.name;
  identity_ = identity;
  // The MIDI port carries the companion's name: reopen it under the new one.
  if (renamed && midi_ && midi_->isOpen()) {
    if (auto failure = midi_->open(identity_.name, midiDestination_)) {
      // "connected" comes from isOpen, so the file is written again to record how the failed
      // reopening left the port.
      writeJsonFile(settingsFile_, settingsLocked(identity_));
      return Json{{"identity", identity_.toJson()}, {"midi", midiLocked()}, {"error", *failure}};
    }
  }
  return Json{{"identity", identity_.toJson()}, {"midi", midiLocked()}};
}

// Switches to one tone and fills in the reply. With a songSlot the song is switched, otherwise the
// studio restores the tone. A failure there goes into the reply as an error and does not stop the
// MIDI message, so outside gear can still follow.
Json VoiceCompanion::toneCommand(const std::string& tone, std::optional<int> songSlot,
                                 const std::vector<std::string>& library, Json reply) {
  reply["tone"] = tone;
  reply["answer"] = "Switching to " + tone + ".";
  if (songSlot) {
    // Set before the switch is tried, so after a failure "next tone" still counts from the slot
    // that was asked for.
    songSlot_ = songSlot;
    try {
      reply["song"] = actions_.switchSongTone(*songSlot);
    } catch (const ServiceFailure& failure) {
      reply["song"] = Json{{"error", failure.what()}};
    }
  } else {
    // Remembered by name, not by place, so it still points at the right tone when the library
    // changes order.
    currentTone_ = tone;
    try {
      reply["studio"] = actions_.restoreStudioTone(tone);
    } catch (const ServiceFailure& failure) {
      reply["studio"] = Json{{"error", failure.what()}};
    }
  }
  bool sent = false;
  if (midi_ && midi_->isOpen()) {
    // A tone without a number of its own sends its place in the studio's library.
    const auto mapped = programs_.find(tone);
    const auto place = std::find(library.begin(), library.end(), tone) - library.begin();
    // find gives the library's size for a tone that is not in it, which this test rules out.
    // Program numbers end at 127, so in a library of 200 tones place 127 is sent, while place 130
    // needs a number of its own in programs_.
    const bool known = mapped != programs_.end() || place < std::min<std::ptrdiff_t>(std::ssize(library), 128);
    const int program = mapped != programs_.end() ? mapped->second : static_cast<int>(place);
    if (!known) {
      reply["midi_error"] = kNoProgramMessage;
    } else if (auto failure = midi_->sendProgramChange(midiChannel_, program)) {
      reply["midi_error"] = *failure;
    } else {
      sent = true;
      reply["midi_program"] = program;
    }
  }
  reply["midi_sent"] = sent;
  return reply;
}

// Runs a typed command whatever the listening state, and lets a ServiceFailure reach the caller,
// who is waiting for the reply; heard turns it into the last command instead.
Json VoiceCompanion::command(const Json& body) {
  const Json* text = body.is_object() && body.contains("text") ? &body["text"] : nullptr;
  if (text == nullptr || !text->is_string()) throw ServiceFailure(kCommandTextMessage);
  const std::vector<std::string> library = actions_.toneNames();
  const std::optional<std::vector<std::string>> songSlots = actions_.songToneSlots();
  std::lock_guard lock(mutex_);
  // Names are matched against the whole library even during a song, so perform must still check
  // that the song has the tone.
  const auto parsed = voice::parseCommandText(text->get<std::string>(), {identity_.name, library});
  if (!parsed) throw ServiceFailure(kCommandUnknownMessage);
  return perform(*parsed, library, songSlots);
}

// Works out which tone a command means, has toneCommand switch to it, and records the result. When
// it throws, lastCommand_ keeps its earlier value. The two lists are passed in because they must
// be fetched before mutex_ is taken.
Json VoiceCompanion::perform(const voice::VoiceCommand& parsed, const std::vector<std::string>& library,
                             const std::optional<std::vector<std::string>>& songSlots) {

  // In a song the choice is among its slots, counted from the slot the companion chose last in
  // that same song; in the studio among the saved tones.
  if (songSlots && *songSlots != songSlots_) songSlot_.reset();
  // Studio commands leave songSlots_ and songSlot_ alone, so returning to a song with the same
  // slots carries on from the slot chosen last.
  if (songSlots) songSlots_ = *songSlots;
  const std::vector<std::string>& tones = songSlots ? *songSlots : library;
  int place = -1;
  if (songSlots) {
    // Before a first choice the song counts as being on its first slot, so "next tone" goes to the
    // second.
    place = songSlot_.value_or(0);
  } else if (currentTone_) {
    const auto current = std::find(tones.begin(), tones.end(), *currentTone_);
    // A tone no longer in the library gives -1, the same as having chosen none yet.
    place = current != tones.end() ? static_cast<int>(current - tones.begin()) : -1;
  }
  const int count = static_cast<int>(tones.size());
  const char* noTones = songSlots ? kSongHasNoTonesMessage : kNoTonesMessage;

  Json reply{{"heard", parsed.heard}, {"midi_sent", false}};
  std::optional<int> chosen;
  switch (parsed.kind) {
    case voice::CommandKind::whoAreYou:
      reply["command"] = "who are you";
      reply["answer"] = introduction(identity_);
      break;
    case voice::CommandKind::stopListening:
      reply["command"] = "stop listening";
      applyLocked(listening_.stop());
      // Cleared and saved so that a restart of the service does not start listening again.
      listeningWanted_ = false;
      saveLocked();
      reply["answer"] = kStoppedListeningAnswer;
      reply["voice"] = voiceLocked();
      break;
    case voice::CommandKind::nextTone:
      reply["command"] = "next tone";
      if (count == 0) throw ServiceFailure(noTones);
      // Wraps at the end: with 3 tones, place 2 goes to 0. A place of -1 also gives 0, the first
      // tone.
      chosen = (place + 1) % count;
      break;
    case voice::CommandKind::previousTone:
      reply["command"] = "previous tone";
      if (count == 0) throw ServiceFailure(noTones);
      // No current tone means the last one. The formula alone would give (-1 + 3 - 1) % 3 = 1 with
      // 3 tones, which is the middle one.
      chosen = place < 0 ? count - 1 : (place + count - 1) % count;
      break;
    case voice::CommandKind::toneNumber:
      reply["command"] = "tone number";
      if (count == 0) throw ServiceFailure(noTones);
      // Tone numbers count from 1: with 3 tones, number 3 becomes index 2 and number 4 is refused.
      if (parsed.toneNumber > count) throw ServiceFailure(songSlots ? kNoSuchSongToneMessage : kNoSuchToneNumberMessage);
      chosen = parsed.toneNumber - 1;
      break;
    case voice::CommandKind::toneNamed:
      reply["command"] = "tone name";
      chosen = static_cast<int>(std::find(tones.begin(), tones.end(), parsed.toneName) - tones.begin());
      // find gives the index `count` when the name is missing, as happens for a library tone that
      // the song does not use.
      if (*chosen == count) throw ServiceFailure(kNoSuchSongToneMessage);
      break;
  }
  if (chosen) {
    // The slot is passed on only in a song; its absence tells toneCommand to restore a studio
    // tone.
    reply = toneCommand(tones[static_cast<size_t>(*chosen)], songSlots ? chosen : std::nullopt, library, std::move(reply));
  }
  // Replaced as a whole, which also drops the "spoken" mark of the command before.
  lastCommand_ = Json{{"heard", reply["heard"]}, {"answer", reply["answer"]}, {"midi_sent", reply["midi_sent"]}};
  return reply;
}

Json VoiceCompanion::midiDestinations() {
  std::lock_guard lock(mutex_);
  // Without a MIDI sender the list is empty, not an error.
  return Json{{"destinations", midi_ ? midi_->destinations() : std::vector<std::string>{}}};
}

Json VoiceCompanion::midiConnect(const Json& body) {
  std::optional<std::string> destination;
  // A missing or null destination is allowed and opens the port without one; an empty string is
  // refused.
  if (body.is_object() && body.contains("destination") && !body["destination"].is_null()) {
    if (!body["destination"].is_string() || body["destination"].get<std::string>().empty()) {
      throw ServiceFailure(kMidiDestinationMessage);
    }
    destination = body["destination"].get<std::string>();
  }
  std::lock_guard lock(mutex_);
  if (!midi_) throw ServiceFailure(companion::kMidiNoServer);
  if (auto failure = midi_->open(identity_.name, destination)) {
    // A failed connection is saved as well, so the file does not go on naming the earlier
    // destination. The failure is returned beside the MIDI state, not thrown.
    midiDestination_.reset();
    writeJsonFile(settingsFile_, settingsLocked(identity_));
    return Json{{"error", *failure}, {"midi", midiLocked()}};
  }
  midiDestination_ = destination;
  writeJsonFile(settingsFile_, settingsLocked(identity_));
  return Json{{"midi", midiLocked()}};
}

Json VoiceCompanion::midiDisconnect() {
  std::lock_guard lock(mutex_);
  // Closed before the file is written, because "connected" is taken from the port at that moment.
  if (midi_) midi_->close();
  midiDestination_.reset();
  writeJsonFile(settingsFile_, settingsLocked(identity_));
  return Json{{"midi", midiLocked()}};
}

// Checks the whole body before taking the lock, so one bad number leaves both the channel and the
// programs as they were.
Json VoiceCompanion::setMidiMapping(const Json& body) {
  if (!body.is_object()) throw ServiceFailure(kMidiProgramMessage);
  std::optional<int> channel;
  if (body.contains("channel")) {
    channel = wholeNumber(body["channel"], 1, 16);
    if (!channel) throw ServiceFailure(kMidiChannelMessage);
  }
  std::map<std::string, int> programs;
  if (body.contains("programs")) {
    if (!body["programs"].is_object()) throw ServiceFailure(kMidiProgramMessage);
    for (const auto& [tone, value] : body["programs"].items()) {
      const auto program = wholeNumber(value, 0, 127);
      if (!program) throw ServiceFailure(kMidiProgramMessage);
      programs[tone] = *program;
    }
  }
  std::lock_guard lock(mutex_);
  if (channel) midiChannel_ = *channel;
  // The new map replaces the old one: sending a number for one tone drops those of the others, and
  // an empty object clears them all, after which tones send their place in the library. Leaving
  // "programs" out keeps the map.
  if (body.contains("programs")) programs_ = std::move(programs);
  writeJsonFile(settingsFile_, settingsLocked(identity_));
  return Json{{"midi", midiLocked()}};
}

}  // namespace ravo::service
