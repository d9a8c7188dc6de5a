// TestInterface: a JACK client that plays constant levels and measures what comes back.
#include "jack_test_interface.h"

#include "jack_cycle_order.h"

#include <algorithm>
#include <cmath>

namespace ravo::platform::testing {

TestInterface::TestInterface(std::string name, Ports ports) : name_(std::move(name)) {
  jack_status_t status{};
  // JackUseExactName: tests address the ports by this client name.
  const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
  // JackNoStartServer makes this fail rather than launch a server, so one must already be running.
  jack_client_t* client = jack_client_open(name_.c_str(), options, &status);
  if (client == nullptr) return;
  const unsigned long physical = ports == Ports::physical ? JackPortIsPhysical | JackPortIsTerminal : 0;
  bool registered = true;
  for (size_t i = 0; i < kInterfacePorts; ++i) {
    captures_[i] =
        jack_port_register(client, kInterfaceCaptures[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | physical, 0);
    playbacks_[i] =
        jack_port_register(client, kInterfacePlaybacks[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | physical, 0);
    // A null port is only noted here; the loop goes on, and the check after it closes the client.
    registered = registered && captures_[i] != nullptr && playbacks_[i] != nullptr;
  }
  // The callback must be set before activation. It can run as soon as jack_activate succeeds, so
  // the ports are registered first.
  if (!registered || jack_set_process_callback(client, process, this) != 0 || jack_activate(client) != 0) {
    jack_client_close(client);
    return;
  }
  // Set only once every step has succeeded, so ready() is false after any failure. process() may
  // already be running by now, but it never reads client_.
  client_ = client;
}

TestInterface::~TestInterface() {
  if (client_ != nullptr) jack_client_close(client_);
}

void TestInterface::play(size_t index, const std::vector<float>& clip) {
  clips_[index].store(clip.empty() ? nullptr : &clip);
}

bool TestInterface::aliasPorts(const std::string& device) {
  bool set = true;
  for (size_t i = 0; i < kInterfacePorts; ++i) {
    // The call stands before "&& set" so that one failure doesn't skip the remaining aliases.
    set = jack_port_set_alias(captures_[i], (device + ":" + kInterfaceCaptures[i]).c_str()) == 0 && set;
    set = jack_port_set_alias(playbacks_[i], (device + ":" + kInterfacePlaybacks[i]).c_str()) == 0 && set;
  }
  return set;
}

std::string TestInterface::capture(size_t index) const { return name_ + ":" + kInterfaceCaptures[index]; }
std::string TestInterface::playback(size_t index) const { return name_ + ":" + kInterfacePlaybacks[index]; }

int TestInterface::process(jack_nframes_t frames, void* arg) {
  auto& self = *static_cast<TestInterface*>(arg);
  jack::processCycleBegins();
  for (size_t i = 0; i < kInterfacePorts; ++i) {
    // JACK port buffers are valid for the current cycle only, so they are fetched anew each time.
    auto* out = static_cast<float*>(jack_port_get_buffer(self.captures_[i], frames));
    jack_nframes_t filled = 0;
    if (const std::vector<float>* clip = self.clips_[i].load()) {
      // A clip not seen before starts from its beginning.
      if (clip != self.clipsPlaying_[i]) {
        self.clipsPlaying_[i] = clip;
        self.clipPositions_[i] = 0;
      }
      size_t& position = self.clipPositions_[i];
      // A 300-frame clip in 128-frame periods gives 128, 128, then 44; the level fills the last 84
      // frames.
      filled = static_cast<jack_nframes_t>(std::min<size_t>(frames, clip->size() - position));
      std::copy_n(clip->data() + position, filled, out);
      position += filled;
      if (position >= clip->size()) {
        // Forgetting the clip lets a later play() of the same vector start at 0 instead of at its
        // end.
        self.clipsPlaying_[i] = nullptr;
        // Unless another clip was asked for meanwhile, the port goes back to its level.
        const std::vector<float>* expected = clip;
        self.clips_[i].compare_exchange_strong(expected, nullptr);
      }
    }
    // With no clip, filled is 0 and the level takes the whole period.
    std::fill(out + filled, out + frames, self.levels_[i].load());
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self.playbacks_[i], frames));
    float peak = 0.0f;
    // std::max keeps peak when the sample is NaN, so NaN input doesn't show in the result.
    for (jack_nframes_t f = 0; f < frames; ++f) peak = std::max(peak, std::fabs(in[f]));
    self.peaks_[i].store(peak);
  }
  jack::processCycleEnds();
  return 0;
}

}  // namespace ravo::platform::testing
