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

#include <nlohmann/json.hpp>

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

class VoiceCompanion {
public:
  // `settingsFile` keeps the identity and the MIDI connection's settings ("companion.json"). With
  // `autoConnect`, a MIDI connection that was open when the settings were last saved opens again.
  VoiceCompanion(std::filesystem::path settingsFile, CompanionActions& actions, std::unique_ptr<MidiSender> midi,
                 bool autoConnect = true);
  ~VoiceCompanion();

  Json voice() const;           // {"state": ...}
  Json companionState() const;  // {"voice", "midi", "identity", "last_command", "available"}
  Json resume();
  Json stop();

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
};

inline constexpr const char* kVoiceUnavailableMessage = "Voice commands are not available in this version of Ravo Tone.";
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
