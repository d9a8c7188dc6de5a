// JackLiveDevice: the engine's client, its process callback and the events that tell the engine
// its configuration changed.
#include "jack_live_device.h"

#include "jack_devices.h"

#include <algorithm>
#include <chrono>
#include <span>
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

// How long stop waits for the server to remove the route's connections: a server that answers
// does so in well under a millisecond per connection; one that hangs is left to finish later, on
// the worker, while stop returns (the watchdog that stops a run on a hung server must go on).
constexpr std::chrono::milliseconds kReleaseLimit{200};

// The latency range of `ports` for `mode`, over those connected: the least and the most any of
// them has. Ports nothing reaches carry no latency and would only pull the least down to 0.
jack_latency_range_t latencyOf(std::span<jack_port_t* const> ports, jack_latency_callback_mode_t mode) {
  jack_latency_range_t widest{0, 0};
  bool any = false;
  for (jack_port_t* port : ports) {
    if (jack_port_connected(port) <= 0) continue;
    jack_latency_range_t range{0, 0};
    jack_port_get_latency_range(port, mode, &range);
    widest.min = any ? std::min(widest.min, range.min) : range.min;
    widest.max = any ? std::max(widest.max, range.max) : range.max;
    any = true;
  }
  return widest;
}

}  // namespace

std::unique_ptr<JackLiveDevice> JackLiveDevice::open(std::shared_ptr<JackDeviceIds> ids) {
  std::unique_ptr<JackClient> client = JackClient::open(kJackEngineClientName);
  if (!client) return nullptr;
  std::unique_ptr<JackLiveDevice> device(new JackLiveDevice(std::move(ids), std::move(client)));
  if (!device->registerPorts() || !device->client_->install(*device, JackClient::Latency::own) ||
      !device->client_->activate()) {
    return nullptr;
  }
  return device;
}

JackLiveDevice::JackLiveDevice(std::shared_ptr<JackDeviceIds> ids, std::unique_ptr<JackClient> client)
    : ids_(std::move(ids)),
      notifier_([this](uint32_t events) { onEvents(events); }),
      client_(std::move(client)),
      handle_(client_->handle()) {
  inputUnit_ =
      std::make_unique<JackDeviceUnit>(JackDeviceUnit::Direction::input, client_->handle(), inputs_, ids_, route_);
  outputUnit_ =
      std::make_unique<JackDeviceUnit>(JackDeviceUnit::Direction::output, client_->handle(), outputs_, ids_, route_);
}

JackLiveDevice::~JackLiveDevice() {
  stop();
  // The notifier and the worker reach the server through the client, so they end first; the
  // client's close may still post, which the notifier's semaphore takes until the notifier itself
  // goes.
  notifier_.halt();
  worker_.halt();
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
  // A start that fails lets go of the route it was given, as a stop does.
  if (serverGone_.load()) {
    releaseRoute();
    return kServerGoneText;
  }
  if (inputChannels > kJackEngineChannels || outputChannels > kJackEngineChannels) {
    releaseRoute();
    return kTooManyChannelsText;
  }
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
  // The renderer's delay is read once: it is fixed for a run. The server asks for our latencies
  // again once told to recompute, which is a request it may be slow to answer, so the worker
  // makes it.
  const jack_nframes_t delay = renderer.latencyFrames();
  if (latencyFrames_.exchange(delay) != delay) worker_.post([client] { jack_recompute_total_latencies(client); });
  // Published last: a cycle that sees the renderer also sees the channel count stored above. The
  // renderer reads only the first inputChannels of the engine inputs it is handed.
  renderer_.store(&renderer);
  started_.store(true);
  return std::nullopt;
}

void JackLiveDevice::releaseRoute() {
  std::vector<JackConnection> connections = route_.take();
  const bool delayed = latencyFrames_.exchange(0) != 0;
  // A server that went away took every connection with it.
  if (serverGone_.load() || (connections.empty() && !delayed)) return;
  jack_client_t* client = client_->handle();
  // Removed one by one rather than all of our ports' connections: what other programs connected
  // to our ports (a recorder on the monitor outputs) is theirs to keep.
  (void)worker_.runWithin(
      [client, connections = std::move(connections), delayed] {
        for (const JackConnection& c : connections) jack_disconnect(client, c.source.c_str(), c.destination.c_str());
        if (delayed) jack_recompute_total_latencies(client);
      },
      kReleaseLimit);
}

void JackLiveDevice::stop() {
  started_.store(false);
  renderer_.store(nullptr);
  // A cycle raises busy_ before it loads the renderer, so one that still loaded it is seen here
  // (both are sequentially consistent). A server that went away runs no more cycles.
  while (busy_.load()) std::this_thread::sleep_for(kStopPoll);
  // Only the worker asks the server, and stop waits for it only so long: a hung server would
  // hang the watchdog that stops the run.
  releaseRoute();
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
  // The server's rate now (a plain load in libjack, whichever server answers).
  const jack_nframes_t rate = jack_get_sample_rate(handle_);
  // Every cycle, started or not, so the clock never misses one.
  const uint64_t deviceFrame = clock_.tick(jack_last_frame_time(handle_), frames, jack_get_time(), rate,
                                           xruns_.load(std::memory_order_relaxed));
  uint32_t rendered = 0;
  // A server that changed its rate or period under the run has changed the device the run was
  // started on: the notifier ends the run, and until then the engine is not handed periods of
  // another shape (on PipeWire the clock jumps with a forced rate, which would otherwise reach the
  // take as a dropped stretch rather than as the change it is).
  const bool reshaped = rate != startRate_.load(std::memory_order_relaxed) ||
                        frames != startFrames_.load(std::memory_order_relaxed);
  if (LiveRenderer* renderer = renderer_.load(); renderer != nullptr && !reshaped) {
    rendered = outputChannels_.load(std::memory_order_relaxed);
    renderer->renderLive(inputs, frames, outputs, frames, deviceFrame);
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

void JackLiveDevice::xrun() noexcept { xruns_.fetch_add(1); }

// What leaves our outputs entered the device's inputs as long ago as what reaches our inputs, plus
// the renderer's delay (capture latency); what enters our inputs reaches the device's outputs as
// late as what leaves our outputs, plus the same delay (playback latency).
void JackLiveDevice::latency(jack_latency_callback_mode_t mode) noexcept {
  const bool capture = mode == JackCaptureLatency;
  jack_latency_range_t range = latencyOf(capture ? inputs_ : outputs_, mode);
  const jack_nframes_t delay = latencyFrames_.load();
  range.min += delay;
  range.max += delay;
  for (jack_port_t* port : capture ? outputs_ : inputs_) jack_port_set_latency_range(port, mode, &range);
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
