// makeJackBackend: the inventory and the live devices of one JACK backend, sharing its device ids.
#include "ravo/platform/jack_backend.h"

#include "jack_device_ids.h"
#include "jack_inventory.h"
#include "jack_live_device.h"

#include <jack/jack.h>

#include <chrono>
#include <future>
#include <thread>

namespace ravo::platform {
namespace {

// libjack prints its own diagnostics ("Cannot connect to server socket", ...) on standard error;
// a missing server is an answer the inventory gives, not something for the log.
void quiet(const char*) {}

// How long letting go of a client may wait for the server to close it.
constexpr auto kCloseLimit = std::chrono::seconds(1);

// Closing a client asks the server, and a server that hangs never answers: `owner` (the last
// reference to what holds the client) is let go on a thread of its own, waited for only a bounded
// time. A close that never returns keeps the client, and everything its callbacks reach, alive
// with it rather than freeing what JACK's threads may still use.
template <typename T>
void releaseWithin(std::shared_ptr<T> owner) {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([owner = std::move(owner), closed]() mutable {
    owner.reset();
    closed->set_value();
  }).detach();
  done.wait_for(kCloseLimit);
}

// The live device as the engine holds it: stopped at once, closed within the bound.
class BoundedCloseDevice final : public LiveDevice {
public:
  explicit BoundedCloseDevice(std::shared_ptr<jack::JackLiveDevice> device) : device_(std::move(device)) {}
  ~BoundedCloseDevice() override {
    device_->stop();
    releaseWithin(std::move(device_));
  }

  DeviceUnit& inputUnit() override { return device_->inputUnit(); }
  DeviceUnit& outputUnit() override { return device_->outputUnit(); }
  std::optional<std::string> start(LiveRenderer& renderer, uint32_t inputChannels, uint32_t outputChannels) override {
    return device_->start(renderer, inputChannels, outputChannels);
  }
  void stop() override { device_->stop(); }
  bool isRunning() const override { return device_->isRunning(); }
  uint32_t maximumFrames() const override { return device_->maximumFrames(); }
  void setConfigurationChangeHandler(std::function<void()> handler) override {
    device_->setConfigurationChangeHandler(std::move(handler));
  }

private:
  std::shared_ptr<jack::JackLiveDevice> device_;
};

class JackBackend final : public AudioBackend {
public:
  JackBackend() : ids_(std::make_shared<jack::JackDeviceIds>()), inventory_(std::make_shared<jack::JackInventory>(ids_)) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
  }
  // A client that simply vanished with its process would hold up the server's own shutdown while
  // it waits for an answer; the inventory's client is closed properly, within the bound.
  ~JackBackend() override { releaseWithin(std::move(inventory_)); }

  const AudioHardware& hardware() override { return *inventory_; }
  std::unique_ptr<LiveDevice> makeLiveDevice() override {
    std::shared_ptr<jack::JackLiveDevice> device = jack::JackLiveDevice::open(ids_);
    if (!device) return nullptr;
    return std::make_unique<BoundedCloseDevice>(std::move(device));
  }

private:
  std::shared_ptr<jack::JackDeviceIds> ids_;
  std::shared_ptr<jack::JackInventory> inventory_;
};

}  // namespace

std::unique_ptr<AudioBackend> makeJackBackend() { return std::make_unique<JackBackend>(); }

}  // namespace ravo::platform
