#pragma once
// The companion's MIDI connection: one JACK MIDI output port named after the companion, through
// which a spoken or typed command reaches the guitarist's own MIDI-compatible application as a
// program change or a control change.
//
// The port is either left for the other application to connect to (a virtual port), or connected
// at once to a destination the guitarist chose from `destinations()`. JACK's MIDI API works
// wherever our live audio does; the ALSA sequencer is often missing, so it is never used.
//
// Threads: one owner thread. Never throws: failures come back as one sentence.
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RtMidiOut;

namespace ravo::companion {

inline constexpr const char* kMidiClientName = "Ravo Tone";
inline constexpr const char* kMidiNoServer = "The MIDI connection needs a running JACK or PipeWire server.";
inline constexpr const char* kMidiDestinationMissing = "That MIDI destination is no longer there.";
inline constexpr const char* kMidiNotConnected = "The MIDI connection is not open.";
inline constexpr const char* kMidiChannelRange = "MIDI channels run from 1 to 16.";
inline constexpr const char* kMidiValueRange = "MIDI program, controller and value numbers run from 0 to 127.";
inline constexpr const char* kMidiPortNameEmpty = "The MIDI port needs a name.";

class MidiOutput {
public:
  MidiOutput();
  ~MidiOutput();
  MidiOutput(const MidiOutput&) = delete;
  MidiOutput& operator=(const MidiOutput&) = delete;

  // The MIDI inputs of other programs on the server, by their full port names.
  std::vector<std::string> destinations();

  // Opens the port `portName`, connected to `destination` when one is given. An open connection is
  // closed first. Nothing on success, else the sentence to show.
  std::optional<std::string> open(const std::string& portName, const std::optional<std::string>& destination);
  void close();
  bool isOpen() const { return open_; }

  // `channel` 1 to 16 as the guitarist counts them; the numbers 0 to 127.
  std::optional<std::string> sendProgramChange(int channel, int program);
  std::optional<std::string> sendControlChange(int channel, int controller, int value);

private:
  std::optional<std::string> send(unsigned char status, int channel, int first, std::optional<int> second);

  std::unique_ptr<RtMidiOut> out_;
  bool open_ = false;
  bool failed_ = false;  // set by RtMidi's error callback during the latest call
};

}  // namespace ravo::companion
