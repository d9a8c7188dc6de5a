// makeJackBackend: the inventory and the live devices of one JACK backend, sharing its device ids.
#include "ravo/platform/jack_backend.h"

#include "jack_device_ids.h"
#include "jack_inventory.h"
#include "jack_live_device.h"

namespace ravo::platform {
namespace {

class JackBackend final : public AudioBackend {
public:
  JackBackend() : ids_(std::make_shared<jack::JackDeviceIds>()), inventory_(ids_) {}

  const AudioHardware& hardware() override { return inventory_; }
  std::unique_ptr<LiveDevice> makeLiveDevice() override { return jack::JackLiveDevice::open(ids_); }

private:
  std::shared_ptr<jack::JackDeviceIds> ids_;
  jack::JackInventory inventory_;
};

}  // namespace

std::unique_ptr<AudioBackend> makeJackBackend() { return std::make_unique<JackBackend>(); }

}  // namespace ravo::platform
