#pragma once
// A stand-in for an audio interface on a private JACK server: a client owning four capture and
// four playback ports (physical, or plain ports for a meter-like program), that plays a constant
// level (or a clip) into each capture port and measures what reaches each playback port.
//
// Threads: construction, destruction and the accessors on the test's thread; the client's process
// callback on JACK's thread touches only atomics.
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace ravo::platform::testing {

inline constexpr size_t kInterfacePorts = 4;
inline constexpr const char* kInterfaceName = "Test Interface";
inline constexpr std::array<const char*, kInterfacePorts> kInterfaceCaptures{"capture_FL", "capture_FR", "Guitar",
                                                                             "Mic"};
inline constexpr std::array<const char*, kInterfacePorts> kInterfacePlaybacks{"playback_FL", "playback_FR", "Phones_L",
                                                                              "Phones_R"};

class TestInterface {
public:
  enum class Ports { physical, plain };
  explicit TestInterface(std::string name = kInterfaceName, Ports ports = Ports::physical);
  ~TestInterface();
  TestInterface(const TestInterface&) = delete;
  TestInterface& operator=(const TestInterface&) = delete;

  // Connected and active.
  bool ready() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }
  // Gives every port the alias "<device>:<short name>", as a driver names its card's ports.
  bool aliasPorts(const std::string& device);
  std::string capture(size_t index) const;
  std::string playback(size_t index) const;

  void setCaptureLevel(size_t index, float level) { levels_[index].store(level); }
  // Plays `clip` (at the server's rate) into a capture port once, then the level again. The clip
  // must outlive its playing.
  void play(size_t index, const std::vector<float>& clip);
  bool playing(size_t index) const { return clips_[index].load() != nullptr; }
  // The largest magnitude that reached a playback port in the latest period.
  float playbackPeak(size_t index) const { return peaks_[index].load(); }

private:
  static int process(jack_nframes_t frames, void* arg);

  std::string name_;
  jack_client_t* client_ = nullptr;
  std::array<jack_port_t*, kInterfacePorts> captures_{};
  std::array<jack_port_t*, kInterfacePorts> playbacks_{};
  std::array<std::atomic<float>, kInterfacePorts> levels_{};
  std::array<std::atomic<float>, kInterfacePorts> peaks_{};
  std::array<std::atomic<const std::vector<float>*>, kInterfacePorts> clips_{};
  // The process thread's own: the clip it is playing and where.
  std::array<const std::vector<float>*, kInterfacePorts> clipsPlaying_{};
  std::array<size_t, kInterfacePorts> clipPositions_{};
};

}  // namespace ravo::platform::testing
