/*
 * Opens one JACK MIDI output port and sends program and control changes through it as two- or
 * three-byte messages. Both public send methods meet in send(), which checks the numbers, then the
 * connection, and only then hands the bytes to RtMidi. Failures come back by two routes, an
 * exception or the flag set by RtMidi's error callback, so open() and send() clear failed_ before
 * they call RtMidi and read it afterwards.
 */
#include "midi_output.h"

#include <RtMidi.h>

#include <vector>

namespace ravo::companion {

namespace {
constexpr unsigned char kProgramChange = 0xC0;
constexpr unsigned char kControlChange = 0xB0;
constexpr int kHighestChannel = 16;
constexpr int kHighestDataByte = 127;

// The top bit of a MIDI byte marks a status byte, which leaves seven bits for data: 127 passes,
// 128 does not.
bool dataByte(int value) { return value >= 0 && value <= kHighestDataByte; }

// With an error callback RtMidi neither throws nor prints: it reports here, and the sentence the
// guitarist sees is ours. Warnings (a port name it had to shorten) are not failures.
void noteError(RtMidiError::Type type, const std::string&, void* failed) {
  if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) *static_cast<bool*>(failed) = true;
}
}  // namespace

MidiOutput::MidiOutput() = default;
MidiOutput::~MidiOutput() { close(); }

std::vector<std::string> MidiOutput::destinations() {
  std::vector<std::string> names;
  try {
    RtMidiOut probe(RtMidi::UNIX_JACK, kMidiClientName);
    bool failed = false;
    probe.setErrorCallback(noteError, &failed);
    for (unsigned int i = 0; i < probe.getPortCount(); ++i) names.push_back(probe.getPortName(i));
  } catch (const RtMidiError&) {
    // No server: no destinations.
  }
  return names;
}

std::optional<std::string> MidiOutput::open(const std::string& portName,
                                            const std::optional<std::string>& destination) {
  // Closing before any check means that every refusal below leaves the object closed, even one for
  // an empty name.
  close();
  if (portName.empty()) return kMidiPortNameEmpty;
  try {
    auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, kMidiClientName);
    failed_ = false;
    out->setErrorCallback(noteError, &failed_);
    if (destination) {
      std::optional<unsigned int> index;
      for (unsigned int i = 0; i < out->getPortCount(); ++i) {
        // The port number is looked up afresh by name, since numbers can shift as programs come
        // and go.
        if (out->getPortName(i) == *destination) index = i;
      }
      if (!index) return kMidiDestinationMissing;
      out->openPort(*index, portName);
    } else {
      out->openVirtualPort(portName);
    }
    // isPortOpen speaks only of connections to a destination, not of virtual ports.
    if (failed_ || (destination && !out->isPortOpen())) return kMidiNoServer;
    // Only a port that opened without error is kept; the earlier returns destroy the local client.
    out_ = std::move(out);
    open_ = true;
    return std::nullopt;
  } catch (const RtMidiError&) {
    return kMidiNoServer;
  }
}

void MidiOutput::close() {
  open_ = false;
  out_.reset();  // closes the port and leaves the server
}

std::optional<std::string> MidiOutput::sendProgramChange(int channel, int program) {
  return send(kProgramChange, channel, program, std::nullopt);
}

std::optional<std::string> MidiOutput::sendControlChange(int channel, int controller, int value) {
  return send(kControlChange, channel, controller, value);
}

std::optional<std::string> MidiOutput::send(unsigned char status, int channel, int first, std::optional<int> second) {
  if (channel < 1 || channel > kHighestChannel) return kMidiChannelRange;
  if (!dataByte(first) || (second && !dataByte(*second))) return kMidiValueRange;
  if (!open_ || !out_) return kMidiNotConnected;
  // The low four bits carry the channel counted from 0: a program change on channel 3 is 0xC0 | 2
  // = 0xC2.
  std::vector<unsigned char> message{static_cast<unsigned char>(status | (channel - 1)),
                                     static_cast<unsigned char>(first)};
  if (second) message.push_back(static_cast<unsigned char>(*second));
  try {
    failed_ = false;
    out_->sendMessage(&message);
    if (failed_) return kMidiNoServer;
    return std::nullopt;
  } catch (const RtMidiError&) {
    return kMidiNoServer;
  }
}

}  // namespace ravo::companion
