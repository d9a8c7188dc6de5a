#pragma once
// JackLiveDevice: a live stream as one JACK client with two guitar inputs and two monitor outputs
// of its own, routed to the selected devices by connections.
//
// The client is opened, its ports registered and it is activated when the device is made, so
// connections can be made at once; until `start` its process callback writes silence.
//
// Threads:
// - Main thread: the units, start, stop, setConfigurationChangeHandler, xruns, destruction.
// - JACK's real-time thread: `process`, which only loads atomics, takes the port buffers, reads
//   the server's frame time and libjack's clock (jack_get_time, answered by the vDSO without
//   entering the kernel) and calls the renderer; it never allocates, locks, blocks, logs or makes
//   a system call.
// - JACK's notification thread: the other listener calls, which only store atomics and post the
//   notifier's semaphore, and the latency call, which reads and sets our ports' latencies.
// - The worker thread: what stop and start ask of the server without waiting on it (removing the
//   route's connections, recomputing latencies), so a server that hangs cannot hang them.
// - The notifier thread: checks what the events mean (devices rescanned, route connections
//   verified) and calls the configuration-change handler.
//
// A stream that stops, or whose start fails, removes the connections its route made, so another
// engine (or this one, prepared again) finds the device as it was. While it runs, the delay its
// renderer adds is reported to the server through the ports' latencies.
// Failure: `open` gives nothing when no server answers; `start` gives a fixed text.
#include "jack_change_notifier.h"
#include "jack_client.h"
#include "jack_device_clock.h"
#include "jack_device_ids.h"
#include "jack_device_unit.h"
#include "jack_routing.h"
#include "jack_server_worker.h"
#include "ravo/platform/jack_backend.h"
#include "ravo/platform/live_device.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ravo::platform::jack {

class JackLiveDevice final : public LiveDevice, private JackListener {
public:
  static std::unique_ptr<JackLiveDevice> open(std::shared_ptr<JackDeviceIds> ids);
  ~JackLiveDevice() override;

  DeviceUnit& inputUnit() override { return *inputUnit_; }
  DeviceUnit& outputUnit() override { return *outputUnit_; }
  std::optional<std::string> start(LiveRenderer& renderer, uint32_t inputChannels, uint32_t outputChannels) override;
  void stop() override;
  bool isRunning() const override;
  uint32_t maximumFrames() const override;
  void setConfigurationChangeHandler(std::function<void()> handler) override;

  // The xruns the server reported since the device was made.
  uint64_t xruns() const { return xruns_.load(); }

private:
  JackLiveDevice(std::shared_ptr<JackDeviceIds> ids, std::unique_ptr<JackClient> client);
  bool registerPorts();

  // JackListener
  int process(jack_nframes_t frames) noexcept override;
  void serverGone() noexcept override;
  void sampleRateChanged(jack_nframes_t rate) noexcept override;
  void bufferSizeChanged(jack_nframes_t frames) noexcept override;
  void graphChanged() noexcept override;
  void connectionRemoved() noexcept override;
  void xrun() noexcept override;
  void latency(jack_latency_callback_mode_t mode) noexcept override;

  // Removes the route's connections and the reported delay, waiting on the server only briefly.
  void releaseRoute();

  // Notifier thread.
  void onEvents(uint32_t events);
  // The devices of `uids` as the server shows them now, in its order; one that is gone is missing.
  std::vector<JackDevice> devicesOf(const std::vector<std::string>& uids) const;

  std::shared_ptr<JackDeviceIds> ids_;
  // Outlives the client: JACK may still post while the client closes.
  JackChangeNotifier notifier_;
  // Halted before the client closes: its jobs use the client.
  JackServerWorker worker_;
  std::unique_ptr<JackClient> client_;
  // The client's handle for the real-time thread: a cycle may still run while the client closes,
  // when client_ already holds nothing.
  jack_client_t* const handle_;
  std::array<jack_port_t*, kJackEngineChannels> inputs_{};
  std::array<jack_port_t*, kJackEngineChannels> outputs_{};
  JackRoute route_;
  std::unique_ptr<JackDeviceUnit> inputUnit_;
  std::unique_ptr<JackDeviceUnit> outputUnit_;

  // Shared with the real-time thread. `busy_` is up while a cycle may use the renderer, so stop
  // can wait for the cycle that still holds it.
  std::atomic<LiveRenderer*> renderer_{nullptr};
  std::atomic<bool> busy_{false};
  std::atomic<uint32_t> outputChannels_{0};
  // The real-time thread's own.
  JackDeviceClock clock_;
  std::atomic<uint64_t> xruns_{0};
  // The renderer's delay while a stream runs, for the latency call; 0 otherwise.
  std::atomic<jack_nframes_t> latencyFrames_{0};

  // Shared with the notification and notifier threads.
  std::atomic<bool> started_{false};
  std::atomic<bool> serverGone_{false};
  std::atomic<jack_nframes_t> startRate_{0};
  std::atomic<jack_nframes_t> startFrames_{0};

  // The handler, and the devices the run stands on as they were at start, for the notifier thread.
  std::mutex mutex_;
  std::function<void()> handler_;
  std::vector<std::string> routeUids_;
  std::vector<JackDevice> routeDevices_;
};

}  // namespace ravo::platform::jack
