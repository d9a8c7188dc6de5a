#pragma once
// A simulated live stream and backend, scripted by a test: device units that refuse the device or
// the format, hardware rates of any value, channel-map drivers from the simulated hardware, a
// start that fails, a device that stops by itself or changes its configuration. The test's own
// thread stands for the device's real-time thread: each `cycle` is one period.
//
// Threads: one thread at a time (the test's), except `isRunning`, which any thread may ask.
// Failure: scripted statuses and texts, as the real backends report them. Nothing here throws.
#include "ravo/platform/live_device.h"
#include "ravo/platform/simulated_hardware.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo::platform {

// One side (input or output) of the simulated device.
struct SimulatedSide {
  OSStatus selectStatus = kNoErr;  // non-zero: choosing the device is refused
  OSStatus formatStatus = kNoErr;  // non-zero: the stream format cannot be read
  double rate = 48000.0;           // the hardware rate; any value, non-finite too
  uint32_t deviceChannels = 2;
  SimulatedDriver driver{};        // how its channel maps are kept
};

struct SimulatedStream {
  SimulatedSide input{};
  SimulatedSide output{};
  std::optional<std::string> startError{};  // the text a failing start gives
};

class SimulatedLiveDevice final : public LiveDevice {
public:
  explicit SimulatedLiveDevice(SimulatedStream script);
  ~SimulatedLiveDevice() override;

  DeviceUnit& inputUnit() override;
  DeviceUnit& outputUnit() override;
  std::optional<std::string> start(LiveRenderer& renderer, uint32_t inputChannels, uint32_t outputChannels) override;
  void stop() override;
  bool isRunning() const override { return running_.load(); }
  uint32_t maximumFrames() const override { return kMaximumFrames; }
  void setConfigurationChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

  // The sample device input channel `channel` (from 0) gives at input frame `frame`.
  void setInputSignal(std::function<float(uint64_t frame, int32_t channel)> signal) { signal_ = std::move(signal); }
  // One period of `outputFrames` output frames, with as many input frames as the two rates
  // give. False, and nothing rendered, when the stream is not running.
  bool cycle(uint32_t outputFrames);
  // A period the device dropped: its clock moves on by `outputFrames` and the engine is not called.
  void dropPeriod(uint32_t outputFrames) { deviceFrame_ += outputFrames; }
  // The device stops by itself: no more periods, and `isRunning` turns false.
  void halt() { running_ = false; }
  // Calls the configuration-change handler on the caller's thread.
  void raiseConfigurationChange();

  // What the engine chose, for the test to inspect.
  std::optional<AudioObjectId> selectedDevice(AudioScope side) const;
  uint32_t openedInputChannels() const { return inputChannels_; }
  uint32_t openedOutputChannels() const { return outputChannels_; }
  // The engine output channels of the last period.
  const std::vector<std::vector<float>>& lastOutput() const { return output_; }
  uint64_t periods() const { return periods_; }

  static constexpr uint32_t kMaximumFrames = 4096;

private:
  class Unit;

  std::unique_ptr<Unit> inputUnit_;
  std::unique_ptr<Unit> outputUnit_;
  std::optional<std::string> startError_;
  LiveRenderer* renderer_ = nullptr;
  std::atomic<bool> running_{false};
  std::function<void()> handler_;
  std::function<float(uint64_t, int32_t)> signal_;
  uint32_t inputChannels_ = 0;
  uint32_t outputChannels_ = 0;
  double inputCarry_ = 0;
  uint64_t inputFrame_ = 0;
  uint64_t periods_ = 0;
  uint64_t deviceFrame_ = 0;  // output frames since the stream was made
  std::vector<std::vector<float>> inputBuffers_;
  std::vector<std::vector<float>> output_;
};

// A backend over a simulated machine: its inventory reads come from the machine's script, and
// every live device it makes follows one stream script.
class SimulatedAudioBackend final : public AudioBackend {
public:
  SimulatedAudioBackend(SimulatedMachine machine, SimulatedStream stream);

  const AudioHardware& hardware() override { return hardware_; }
  std::unique_ptr<LiveDevice> makeLiveDevice() override;

  // The machine as the next scan will see it.
  void setMachine(SimulatedMachine machine) { hardware_ = SimulatedHardware(std::move(machine)); }
  // Makes every later live device follow `stream`.
  void setStream(SimulatedStream stream) { stream_ = std::move(stream); }
  // The device made last; it lives as long as the engine that asked for it.
  SimulatedLiveDevice* lastDevice() const { return last_; }

private:
  SimulatedHardware hardware_;
  SimulatedStream stream_;
  SimulatedLiveDevice* last_ = nullptr;
};

}  // namespace ravo::platform
