#pragma once
// The voice companion's face toward the desktop application and the page: its listening state,
// its identity, the commands typed (and, with a microphone, spoken) to it, and its MIDI
// connection. A tone command restores that tone in the studio and, when the MIDI connection is
// open, sends the tone's program change to the guitarist's own MIDI application. While a song
// plays, a tone command switches the song's own tone slots instead of the studio's.
//
// Threads: any; every call is serialised by the companion's lock. The studio's restore runs as a
// studio job, so no call waits for the tone host.
#include "companion_identity.h"
#include "listening_states.h"
#include "voice_listener.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ravo::service {

using Json = nlohmann::json;

// What a command may ask of the rest of the service.
class CompanionActions {
public:
  virtual ~CompanionActions() = default;
  // The saved tones, in the library's order: "tone 1" is the first.
  virtual std::vector<std::string> toneNames() = 0;
  // Starts restoring `name` in the studio; the job's reply. Throws a ServiceFailure.
  virtual Json restoreStudioTone(const std::string& name) = 0;
  // The tone slots of the song playing, by tone name; nothing while no song plays.
  virtual std::optional<std::vector<std::string>> songToneSlots() = 0;
  // Switches the playing song to `slot` at once; the engine's state. Throws a ServiceFailure.
  virtual Json switchSongTone(int slot) = 0;
  // The machine's microphones and their readiness ("audio-probe --voice-status"), never opening one.
  virtual Json voiceStatus() = 0;
};

// The MIDI connection as the companion uses it; failures come back as one sentence.
class MidiSender {
public:
  virtual ~MidiSender() = default;
  virtual std::vector<std::string> destinations() = 0;
  virtual std::optional<std::string> open(const std::string& portName, const std::optional<std::string>& destination) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual std::optional<std::string> sendProgramChange(int channel, int program) = 0;
};

// The JACK MIDI connection of the companion library.
std::unique_ptr<MidiSender> jackMidiSender();

class VoiceCompanion : private ListenerEvents {
public:
  // `settingsFile` keeps the identity, the voice input and the MIDI connection's settings
  // ("companion.json"). With `autoConnect`, a MIDI connection that was open when the settings were
  // last saved opens again, and so does the microphone when the companion was listening.
  VoiceCompanion(std::filesystem::path settingsFile, CompanionActions& actions, std::unique_ptr<MidiSender> midi,
                 bool autoConnect = true, voice::SpeechModel speechModel = {});
  ~VoiceCompanion() override;

  Json voice() const;           // {"state", "microphone_accessed", "level_db", "input", "message"}
  Json companionState() const;  // {"voice", "midi", "identity", "last_command", "available"}
  // "Start listening": {"voice": {"state": "starting", ...}}, or an error when no voice input is chosen.
  Json resume();
  // "Stop listening", and every stop request (sleep, quit): recovery is cancelled too.
  Json stop();
  // The microphone level test: the meter runs (for 30 s at most) and commands are not acted on.
  Json startTest();
  Json endTest();
  // {"uid": device uid, "channel": 1 for its first input}: the microphone listened to.
  Json setVoiceInput(const Json& body);
  // The microphone inventory with the chosen input and the voice state.
  Json microphones();

  Json setIdentity(const Json& body);
  // {"text": "next tone"}: the command's answer and what it did.
  Json command(const Json& body);

  Json midiDestinations();
  // {"destination": optional full port name}: opens the port named after the companion.
  Json midiConnect(const Json& body);
  Json midiDisconnect();
  // {"channel": 1-16, "programs": {"tone name": 0-127, ...}}: tones without a number send their
  // place in the library (the first tone program 0).
  Json setMidiMapping(const Json& body);

private:
  // From the listener's worker thread.
  void captureOpened() override;
  void captureFailed(const std::string& reason) override;
  void deviceLost() override;
  void deviceBack() override;
  void captureClosed() override;
  void captureTick() override;
  void heard(const voice::VoiceCommand& command) override;
  voice::CommandVocabulary vocabulary() override;

  // Carries out a parsed command; the reply the page shows.
  Json perform(const voice::VoiceCommand& parsed, const std::vector<std::string>& library,
               const std::optional<std::vector<std::string>>& songSlots);
  void applyLocked(CaptureRequest request);
  void readMidiSettings(const Json& midiSettings, bool autoConnect);
  void saveLocked();
  Json voiceLocked() const;
  Json midiLocked() const;
  Json settingsLocked(const CompanionIdentity& identity) const;
  Json toneCommand(const std::string& tone, std::optional<int> songSlot, const std::vector<std::string>& library,
                   Json reply);

  mutable std::mutex mutex_;
  std::filesystem::path settingsFile_;
  CompanionActions& actions_;
  std::unique_ptr<MidiSender> midi_;
  CompanionIdentity identity_;
  ListeningStates listening_;
  std::optional<std::string> midiDestination_;
  int midiChannel_ = 1;
  std::map<std::string, int> programs_;
  std::optional<std::string> currentTone_;  // the studio tone the latest command chose
  // The song slot the latest command chose, and the slots it was chosen among.
  std::optional<int> songSlot_;
  std::vector<std::string> songSlots_;
  Json lastCommand_;                        // null until the first command
  // The voice input (channel counted from 1, as the guitarist reads it), whether the guitarist
  // last asked to listen, why the microphone last failed to open, and when the level test ends.
  std::optional<std::string> voiceUid_;
  int voiceChannel_ = 1;
  bool listeningWanted_ = false;
  std::optional<std::string> voiceMessage_;
  std::chrono::steady_clock::time_point testUntil_{};
  // Last: its worker calls back into the members above, and it is stopped first.
  std::unique_ptr<VoiceListener> listener_;
};

inline constexpr const char* kChooseMicrophoneMessage = "Choose the microphone for voice commands first.";
inline constexpr const char* kVoiceInputMessage =
    "The voice input is a device's uid and the number of one of its input channels, counting from 1.";
inline constexpr const char* kStoppedListeningAnswer = "I stopped listening.";
inline constexpr const char* kCommandUnknownMessage =
    "I did not understand that. Try \"next tone\", \"previous tone\", \"tone 2\", a tone's name, \"stop listening\" or "
    "\"who are you\".";
inline constexpr const char* kCommandTextMessage = "Type a command for the companion.";
inline constexpr const char* kNoTonesMessage = "Save a tone in the studio first.";
inline constexpr const char* kNoSuchToneNumberMessage = "There is no saved tone with that number.";
inline constexpr const char* kSongHasNoTonesMessage = "This song plays the default sound: give it tones to switch.";
inline constexpr const char* kNoSuchSongToneMessage = "That tone is not one of this song's tones.";
inline constexpr const char* kMidiChannelMessage = "The MIDI channel is a number from 1 to 16.";
inline constexpr const char* kMidiProgramMessage = "Each tone's MIDI program is a number from 0 to 127.";
inline constexpr const char* kNoProgramMessage = "That tone has no MIDI program: give it one in the mapping.";
inline constexpr const char* kMidiDestinationMessage = "The MIDI destination is the full name of a port.";

}  // namespace ravo::service
