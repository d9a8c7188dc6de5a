#pragma once
// The voice input on the JACK server: one capture channel of one device, read by a client of its
// own into a lock-free ring that the listener's worker thread drains. Nothing is opened until
// `open` is called, which the voice companion does only when the guitarist starts listening.
//
// Threads: `open`, `read`, `check` and destruction on one (worker) thread; JACK's real-time thread
// only copies the port's samples into the ring.
// Failure: `open` gives nothing with a sentence for the guitarist; a device or server that goes
// away later shows in `check`.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ravo::platform {

// The name the voice client asks the server for, and its one port.
inline constexpr const char* kJackMicrophoneClientName = "Ravo Tone voice";
inline constexpr const char* kJackMicrophonePort = "voice_in";

// A device by the uid the inventory gives it, and one of its capture channels (0 is the first).
struct MicrophoneInput {
  std::string uid;
  uint32_t channel = 0;
};

enum class MicrophoneLink {
  connected,   // the channel feeds the ring
  deviceGone,  // the device or its channel is not on the server now
  serverGone,  // the server went away: open again to recover
};

inline constexpr const char* kMicrophoneNoServerMessage = "The audio system is not running, so the microphone cannot be opened.";
inline constexpr const char* kMicrophoneMissingMessage = "The chosen microphone is not connected.";
inline constexpr const char* kMicrophoneChannelMessage = "The chosen microphone has no such input channel.";

class JackMicrophone {
public:
  static std::unique_ptr<JackMicrophone> open(const MicrophoneInput& input, std::string* error);
  ~JackMicrophone();
  JackMicrophone(const JackMicrophone&) = delete;
  JackMicrophone& operator=(const JackMicrophone&) = delete;

  double sampleRate() const;
  // Moves up to `capacity` captured samples (mono, full scale ±1) into `out`; how many.
  size_t read(float* out, size_t capacity);
  // Looks at the server: reconnects the channel when its device came back.
  MicrophoneLink check();

private:
  struct Client;
  explicit JackMicrophone(std::unique_ptr<Client> client);
  std::unique_ptr<Client> client_;
};

}  // namespace ravo::platform
