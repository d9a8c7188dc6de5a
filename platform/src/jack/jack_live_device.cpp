// JackLiveDevice: the engine's client, its process callback and the events that tell the engine
// its configuration changed.
#include "jack_live_device.h"

#include "jack_devices.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ravo::platform::jack {
namespace {

constexpr const char* kServerGoneText = "The JACK server has stopped.";
constexpr const char* kTooManyChannelsText = "The JACK stream has two input and two output channels.";

// Events posted from JACK's threads to the notifier.
constexpr uint32_t kServerGoneEvent = 1u << 0;
constexpr uint32_t kRateEvent = 1u << 1;
constexpr uint32_t kBufferSizeEvent = 1u << 2;
constexpr uint32_t kGraphEvent = 1u << 3;
constexpr uint32_t kConnectionEvent = 1u << 4;

// How often stop looks whether the last cycle has let go of the renderer: a cycle lasts a
// period (5 ms at 256 frames and 48 kHz), so stop returns within about one.
constexpr std::chrono::microseconds kStopPoll{500};

}  // namespace

std::unique_ptr<JackLiveDevice> JackLiveDevice::open(std::shared_ptr<JackDeviceIds> ids) {
  std::unique_ptr<JackClient> client = JackClient::open(kJackEngineClientName);
  if (!client) return nullptr;
  std::unique_ptr<JackLiveDevice> device(new JackLiveDevice(std::move(ids), std::move(client)));
  if (!device->registerPorts() || !device->client_->install(*device) || !device->client_->activate()) return nullptr;
  return device;
}

JackLiveDevice::JackLiveDevice(std::shared_ptr<JackDeviceIds> ids, std::unique_ptr<JackClient> client)
    : ids_(std::move(ids)), notifier_([this](uint32_t events) { onEvents(events); }), client_(std::move(client)) {
  inputUnit_ =
      std::make_unique<JackDeviceUnit>(JackDeviceUnit::Direction::input, client_->handle(), inputs_, ids_, route_);
  outputUnit_ =
      std::make_unique<JackDeviceUnit>(JackDeviceUnit::Direction::output, client_->handle(), outputs_, ids_, route_);
}

JackLiveDevice::~JackLiveDevice() {
  stop();
  // The notifier reads the server through the client, so it ends first; the client's close may
  // still post, which the notifier's semaphore takes until the notifier itself goes.
  notifier_.halt();
  client_.reset();
}

bool JackLiveDevice::registerPorts() {
  jack_client_t* client = client_->handle();
  for (uint32_t i = 0; i < kJackEngineChannels; ++i) {
    inputs_[i] = jack_port_register(client, kJackEngineInputPorts[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    outputs_[i] = jack_port_register(client, kJackEngineOutputPorts[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (inputs_[i] == nullptr || outputs_[i] == nullptr) return false;
  }
  return true;
}

std::optional<std::string> JackLiveDevice::start(LiveRenderer& renderer, uint32_t inputChannels,
                                                 uint32_t outputChannels) {
  if (serverGone_.load()) return kServerGoneText;
  if (inputChannels > kJackEngineChannels || outputChannels > kJackEngineChannels) return kTooManyChannelsText;
  jack_client_t* client = client_->handle();
  startRate_.store(jack_get_sample_rate(client));
  startFrames_.store(jack_get_buffer_size(client));
  {
    // The devices the two units stand on, each once.
    std::vector<std::string> uids;
    for (const JackDeviceUnit* unit : {inputUnit_.get(), outputUnit_.get()}) {
      const std::optional<std::string>& uid = unit->selectedUid();
      if (uid && std::find(uids.begin(), uids.end(), *uid) == uids.end()) uids.push_back(*uid);
    }
    std::vector<JackDevice> devices = devicesOf(uids);
    std::lock_guard lock(mutex_);
    routeUids_ = std::move(uids);
    routeDevices_ = std::move(devices);
  }
  outputChannels_.store(outputChannels);
  // Published last: a cycle that sees the renderer also sees the channel count stored above. The
  // renderer reads only the first inputChannels of the engine inputs it is handed.
  renderer_.store(&renderer);
  started_.store(true);
  return std::nullopt;
}

void JackLiveDevice::stop() {
  started_.store(false);
  renderer_.store(nullptr);
  // A cycle raises busy_ before it loads the renderer, so one that still loaded it is seen here
  // (both are sequentially consistent). A server that went away runs no more cycles.
  while (busy_.load()) std::this_thread::sleep_for(kStopPoll);
  // Nothing here asks the server: a hung server would hang the watchdog that stops the run. The
  // route goes with the client.
}

bool JackLiveDevice::isRunning() const { return started_.load() && !serverGone_.load(); }

uint32_t JackLiveDevice::maximumFrames() const {
  if (serverGone_.load()) return startFrames_.load();
  return jack_get_buffer_size(client_->handle());
}

void JackLiveDevice::setConfigurationChangeHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Real-time thread.
int JackLiveDevice::process(jack_nframes_t frames) noexcept {
  busy_.store(true);
  float* outputs[kJackEngineChannels];
  const float* inputs[kJackEngineChannels];
  for (uint32_t i = 0; i < kJackEngineChannels; ++i) {
    outputs[i] = static_cast<float*>(jack_port_get_buffer(outputs_[i], frames));
    inputs[i] = static_cast<const float*>(jack_port_get_buffer(inputs_[i], frames));
  }
  uint32_t rendered = 0;
  if (LiveRenderer* renderer = renderer_.load(); renderer != nullptr) {
    rendered = outputChannels_.load(std::memory_order_relaxed);
    renderer->renderLive(inputs, frames, outputs, frames, jack_last_frame_time(client_->handle()));
  }
  for (uint32_t i = rendered; i < kJackEngineChannels; ++i) std::fill(outputs[i], outputs[i] + frames, 0.0f);
  busy_.store(false);
  return 0;
}

// Notification threads: atomics and a semaphore post only.
void JackLiveDevice::serverGone() noexcept {
  serverGone_.store(true);
  if (started_.load()) notifier_.post(kServerGoneEvent);
}

void JackLiveDevice::sampleRateChanged(jack_nframes_t rate) noexcept {
  if (started_.load() && rate != startRate_.load()) notifier_.post(kRateEvent);
}

void JackLiveDevice::bufferSizeChanged(jack_nframes_t frames) noexcept {
  if (started_.load() && frames != startFrames_.load()) notifier_.post(kBufferSizeEvent);
}

void JackLiveDevice::graphChanged() noexcept {
  if (started_.load()) notifier_.post(kGraphEvent);
}

void JackLiveDevice::connectionRemoved() noexcept {
  if (started_.load()) notifier_.post(kConnectionEvent);
}

std::vector<JackDevice> JackLiveDevice::devicesOf(const std::vector<std::string>& uids) const {
  std::vector<JackDevice> devices;
  for (JackDevice& device : scanDevices(client_->handle())) {
    if (std::find(uids.begin(), uids.end(), device.uid) != uids.end()) devices.push_back(std::move(device));
  }
  return devices;
}

// Notifier thread. Clients and ports come and go for many reasons (meters, the inventory's own
// client, a headset or a webcam's microphone another program brings): only a change of the
// devices the run stands on counts, one of them gone or its ports not the ones it had at start.
// A removed connection counts only when it was one of the route's.
void JackLiveDevice::onEvents(uint32_t events) {
  if (!started_.load()) return;
  bool changed = false;
  if (serverGone_.load()) {
    // Reported once, by the event the shutdown itself posted; the server is read no more.
    changed = (events & kServerGoneEvent) != 0;
  } else {
    changed = (events & (kRateEvent | kBufferSizeEvent)) != 0;
    if ((events & kConnectionEvent) != 0 && route_.lostConnection(client_->handle())) changed = true;
    if ((events & kGraphEvent) != 0) {
      std::vector<std::string> uids;
      {
        std::lock_guard lock(mutex_);
        uids = routeUids_;
      }
      std::vector<JackDevice> now = devicesOf(uids);
      std::lock_guard lock(mutex_);
      if (now != routeDevices_) {
        routeDevices_ = std::move(now);
        changed = true;
      }
    }
  }
  if (!changed) return;
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler();
}

}  // namespace ravo::platform::jack
