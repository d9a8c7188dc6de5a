// The simulated live stream: units answer from the script, and each cycle runs one period of the
// engine on the caller's thread.
#include "ravo/platform/simulated_live_device.h"

#include <cmath>

namespace ravo::platform {

// Plays a live stream without hardware: two units answer selection, format and channel-map calls
// from the script, and cycle pulls one period through the renderer on the caller's thread. Each
// cycle asks the input unit's map which device channel feeds each engine input and has the test's
// signal fill that buffer. cycle does nothing until start has succeeded, and stop drops the
// renderer. Neither start nor stop touches the frame counters or the carry, so they run on into
// the next stream.
class SimulatedLiveDevice::Unit final : public DeviceUnit {
public:
  // maps_ reads side_.driver, because the parameter has been moved from by then; side_ must
  // therefore stay declared before maps_.
  Unit(SimulatedSide side, bool input) : side_(std::move(side)), maps_(side_.driver), input_(input) {}

  OSStatus setCurrentDevice(AudioObjectId device) override {
    // A scripted failure leaves selected_ alone, so selectedDevice reports only selections that
    // succeeded.
    if (side_.selectStatus != kNoErr) return side_.selectStatus;
    selected_ = device;
    return kNoErr;
  }

  OSStatus streamFormat(AudioScope scope, uint32_t element, AudioFormat& format) const override {
    if (side_.formatStatus != kNoErr) return side_.formatStatus;
    const uint32_t expected = input_ ? kInputElement : kOutputElement;
    if (element != expected || scope == AudioScope::global) return kSimulatedReadFailure;
    // The input unit meets the device on its input scope, the output unit on its output scope; the
    // other scope is the engine's and stays kStereo48k whatever the script's rate.
    const bool deviceSide = (scope == AudioScope::input) == input_;
    format = deviceSide ? AudioFormat{side_.rate, side_.deviceChannels} : kStereo48k;
    return kNoErr;
  }

  OSStatus setChannelMap(AudioScope scope, uint32_t element, std::span<const int32_t> map) override {
    return maps_.setChannelMap(scope, element, map);
  }
  OSStatus channelMap(AudioScope scope, uint32_t element, std::span<int32_t> into, uint32_t& byteSize) const override {
    return maps_.channelMap(scope, element, into, byteSize);
  }

  const SimulatedSide& side() const { return side_; }
  std::optional<AudioObjectId> selected() const { return selected_; }
  // The engine channel `channel`'s device channel by the map set on the engine side of the input.
  int32_t deviceChannelOf(uint32_t channel) const {
    auto map = maps_.mapSet(AudioScope::output, kInputElement);
    // With a map of {1, 1} both engine channels read device channel 1; a channel without an entry
    // reads its own number.
    return map && channel < map->size() ? (*map)[channel] : static_cast<int32_t>(channel);
  }

private:
  SimulatedSide side_;
  SimulatedOutputUnit maps_;
  bool input_;
  std::optional<AudioObjectId> selected_;
};

SimulatedLiveDevice::SimulatedLiveDevice(SimulatedStream script)
    : inputUnit_(std::make_unique<Unit>(script.input, true)),
      outputUnit_(std::make_unique<Unit>(script.output, false)),
      startError_(std::move(script.startError)) {}

SimulatedLiveDevice::~SimulatedLiveDevice() = default;

DeviceUnit& SimulatedLiveDevice::inputUnit() { return *inputUnit_; }
DeviceUnit& SimulatedLiveDevice::outputUnit() { return *outputUnit_; }

std::optional<std::string> SimulatedLiveDevice::start(LiveRenderer& renderer, uint32_t inputChannels,
                                                      uint32_t outputChannels) {
  if (startError_) return startError_;
  // Only the pointer is kept, so the renderer must outlive the stream until stop.
  renderer_ = &renderer;
  inputChannels_ = inputChannels;
  outputChannels_ = outputChannels;
  // Sized for the longest period cycle accepts, so outputs never need to grow while running.
  output_.assign(outputChannels, std::vector<float>(kMaximumFrames, 0.0f));
  running_ = true;
  return std::nullopt;
}

void SimulatedLiveDevice::stop() {
  running_ = false;
  renderer_ = nullptr;
}

bool SimulatedLiveDevice::cycle(uint32_t outputFrames) {
  if (!running_ || renderer_ == nullptr || outputFrames > kMaximumFrames) return false;
  // At 44.1 kHz in and 48 kHz out, 512 output frames need 470.4 input frames: cycles give 470,
  // 470, then 471 as the carried fractions add up.
  const double exact = double(outputFrames) * inputUnit_->side().rate / outputUnit_->side().rate + inputCarry_;
  const auto inputFrames = static_cast<uint32_t>(std::floor(exact));
  inputCarry_ = exact - inputFrames;
  inputBuffers_.resize(inputChannels_);
  const float* inputs[kMaxChannels] = {};
  for (uint32_t c = 0; c < inputChannels_ && c < kMaxChannels; ++c) {
    auto& buffer = inputBuffers_[c];
    buffer.assign(inputFrames, 0.0f);
    const int32_t deviceChannel = inputUnit_->deviceChannelOf(c);
    if (signal_) {
      for (uint32_t i = 0; i < inputFrames; ++i) buffer[i] = signal_(inputFrame_ + i, deviceChannel);
    }
    inputs[c] = buffer.data();
  }
  inputFrame_ += inputFrames;
  float* outputs[kMaxChannels] = {};
  for (uint32_t c = 0; c < outputChannels_ && c < kMaxChannels; ++c) outputs[c] = output_[c].data();
  // deviceFrame_ is handed over before it advances, so the renderer sees the frame at which this
  // period starts, counted in output frames; inputFrame_ counts at the input's rate.
  renderer_->renderLive(inputs, inputFrames, outputs, outputFrames, deviceFrame_);
  deviceFrame_ += outputFrames;
  ++periods_;
  return true;
}

void SimulatedLiveDevice::raiseConfigurationChange() {
  if (handler_) handler_();
}

std::optional<AudioObjectId> SimulatedLiveDevice::selectedDevice(AudioScope side) const {
  return side == AudioScope::input ? inputUnit_->selected() : outputUnit_->selected();
}

SimulatedAudioBackend::SimulatedAudioBackend(SimulatedMachine machine, SimulatedStream stream)
    : hardware_(std::move(machine)), stream_(std::move(stream)) {}

std::unique_ptr<LiveDevice> SimulatedAudioBackend::makeLiveDevice() {
  auto device = std::make_unique<SimulatedLiveDevice>(stream_);
  // The caller owns the device; last_ only points at it and is valid for as long as the caller
  // keeps it.
  last_ = device.get();
  return device;
}

}  // namespace ravo::platform
