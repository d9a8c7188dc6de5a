// JackMicrophone: a client with one input port, connected to the chosen device's capture port,
// whose process callback writes into a sample ring.
#include "ravo/platform/jack_microphone.h"

#include "jack_client.h"
#include "jack_devices.h"
#include "sample_ring.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace ravo::platform {

namespace {

// Ten seconds at 48 kHz. The worker drains every few tens of milliseconds, but reading a command
// decodes the last seconds again, and on a busy machine that can leave it a few seconds behind
// for a moment; a full ring drops the newest audio, which would cut words out of the command.
constexpr size_t kRingSamples = 480'000;

// The capture port of `input` on the server now, if there is one.
std::optional<std::string> sourcePort(jack_client_t* client, const MicrophoneInput& input, std::string* error) {
  for (const jack::JackDevice& device : jack::scanDevices(client)) {
    if (device.uid != input.uid) continue;
    if (input.channel >= device.captures.size()) {
      if (error != nullptr) *error = kMicrophoneChannelMessage;
      return std::nullopt;
    }
    return device.captures[input.channel].fullName;
  }
  if (error != nullptr) *error = kMicrophoneMissingMessage;
  return std::nullopt;
}

}  // namespace

struct JackMicrophone::Client final : jack::JackListener {
  MicrophoneInput input;
  std::unique_ptr<jack::JackClient> jack;
  jack_port_t* port = nullptr;
  jack::SampleRing ring{kRingSamples};
  std::atomic<bool> gone{false};

  int process(jack_nframes_t frames) noexcept override {
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
    ring.write(samples, frames);  // a stalled worker loses the newest audio, never the callback's time
    return 0;
  }
  void serverGone() noexcept override { gone.store(true); }
  void sampleRateChanged(jack_nframes_t) noexcept override {}
  void bufferSizeChanged(jack_nframes_t) noexcept override {}
  void graphChanged() noexcept override {}
  void connectionRemoved() noexcept override {}
};

std::unique_ptr<JackMicrophone> JackMicrophone::open(const MicrophoneInput& input, std::string* error) {
  auto client = std::make_unique<Client>();
  client->input = input;
  client->jack = jack::JackClient::open(kJackMicrophoneClientName);
  if (!client->jack) {
    if (error != nullptr) *error = kMicrophoneNoServerMessage;
    return nullptr;
  }
  jack_client_t* handle = client->jack->handle();
  const std::optional<std::string> source = sourcePort(handle, input, error);
  if (!source) return nullptr;
  client->port = jack_port_register(handle, kJackMicrophonePort, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (client->port == nullptr || !client->jack->install(*client) || !client->jack->activate() ||
      jack_connect(handle, source->c_str(), jack_port_name(client->port)) != 0) {
    if (error != nullptr) *error = kMicrophoneNoServerMessage;
    return nullptr;
  }
  return std::unique_ptr<JackMicrophone>(new JackMicrophone(std::move(client)));
}

JackMicrophone::JackMicrophone(std::unique_ptr<Client> client) : client_(std::move(client)) {}

JackMicrophone::~JackMicrophone() {
  // The client closes (and its callbacks stop) before the ring it writes into is freed.
  client_->jack.reset();
}

double JackMicrophone::sampleRate() const { return static_cast<double>(jack_get_sample_rate(client_->jack->handle())); }

size_t JackMicrophone::read(float* out, size_t capacity) { return client_->ring.read(out, capacity); }

MicrophoneLink JackMicrophone::check() {
  if (client_->gone.load()) return MicrophoneLink::serverGone;
  jack_client_t* handle = client_->jack->handle();
  const std::optional<std::string> source = sourcePort(handle, client_->input, nullptr);
  if (!source) return MicrophoneLink::deviceGone;
  if (jack_port_connected_to(client_->port, source->c_str()) != 0) return MicrophoneLink::connected;
  // The device came back (its ports are new): connect again.
  if (jack_connect(handle, source->c_str(), jack_port_name(client_->port)) != 0) return MicrophoneLink::deviceGone;
  return MicrophoneLink::connected;
}

}  // namespace ravo::platform
