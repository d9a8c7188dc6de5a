#pragma once
// The audio engine graph: nodes attached to an engine and connected bus to bus, rendered in
// cycles. On start the engine compiles its connections into a flat render order with every
// buffer preallocated; a cycle then walks that order and allocates, locks and looks up nothing.
// Offline ("manual") rendering is driven by the caller, block by block; live rendering by the
// period of a device from the engine's backend, through its input and output nodes.
#include "ravo/platform/audio_nodes.h"
#include "ravo/platform/live_device.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ravo::platform {

enum class ManualRenderingStatus : int {
  error = -1,
  success = 0,
  insufficientDataFromInputNode = 1,
  cannotDoInCurrentContext = 2,
};

struct ConnectionPoint {
  std::shared_ptr<AudioNode> node;
  uint32_t bus = 0;
};

class AudioEngine {
public:
  AudioEngine();
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Made on first use and connected to the output node, as a convenience.
  const std::shared_ptr<MixerNode>& mainMixerNode() const { return mainMixer_; }
  const std::shared_ptr<OutputNode>& outputNode() const { return output_; }
  // The live device's input, attached on first use. Its connection's format is the device
  // input stream's.
  const std::shared_ptr<InputNode>& inputNode();

  // Where live devices come from; without one the engine renders only offline.
  void setLiveDeviceFactory(std::function<std::unique_ptr<LiveDevice>()> factory);
  // The units under the input and output nodes, made with the live device on first use; null
  // when there is no device to make.
  DeviceUnit* inputUnit();
  DeviceUnit* outputUnit();

  // Observers of the live device's configuration changes, called on a thread of the backend's
  // (neither the real-time nor, necessarily, the main thread). Removing one waits for a call in
  // progress to end.
  uint64_t addConfigurationChangeObserver(std::function<void()> observer);
  void removeConfigurationChangeObserver(uint64_t id);

  // Main thread, engine stopped.
  void attach(std::shared_ptr<AudioNode> node);
  void detach(const std::shared_ptr<AudioNode>& node);
  bool isAttached(const AudioNode& node) const;
  // Connects one output bus to one input bus, replacing what either was connected to. A unit
  // that refuses the format gives its message.
  std::optional<std::string> connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                                     uint32_t sourceBus, uint32_t destinationBus, const AudioFormat& format);
  // Connects one output bus to several inputs (a fan-out): the source renders once per cycle.
  std::optional<std::string> connect(const std::shared_ptr<AudioNode>& source, const std::vector<ConnectionPoint>& destinations,
                                     uint32_t sourceBus, const AudioFormat& format);
  void disconnectNodeInput(const AudioNode& node);
  void disconnectNodeOutput(const AudioNode& node);

  std::optional<std::string> enableManualRenderingMode(const AudioFormat& format, uint32_t maximumFrameCount);
  void disableManualRenderingMode();
  bool isInManualRenderingMode() const { return manual_; }
  uint32_t manualRenderingMaximumFrameCount() const { return manualMaximumFrames_; }
  const AudioFormat& manualRenderingFormat() const { return manualFormat_; }

  // Compiles the graph and prepares every node; the platform's text on failure.
  std::optional<std::string> prepare();
  // Once prepared for a device: the output frames its rate converters delay the guitar by, which
  // the device reports to the server beside its own period.
  uint32_t liveLatencyFrames() const { return liveLatencyFrames_; }
  // Prepares when needed, then renders: offline on request, live by opening the device stream.
  std::optional<std::string> start();
  // Live: returns once the device no longer calls into the graph.
  void stop();
  // Clears the internal state of every node (tails of effects, player positions stay).
  void reset();
  // Live: also false once the device stopped by itself.
  bool isRunning() const;

  // Renders `frames` frames into `buffer`. A failure of the call itself (not running in manual
  // mode, too many frames) sets `error` and gives `error` status.
  ManualRenderingStatus renderOffline(uint32_t frames, PcmBuffer& buffer, std::string& error);

private:
  struct Connection {
    std::shared_ptr<AudioNode> source;
    uint32_t sourceBus;
    AudioNode* destination;
    uint32_t destinationBus;
    AudioFormat format;
  };
  class Plan;
  class LiveRender;

  LiveDevice* liveDevice();
  std::optional<AudioFormat> formatFrom(const AudioNode& node) const;
  std::optional<AudioFormat> formatInto(const AudioNode& node) const;
  void removeConnectionsTo(const AudioNode* node, std::optional<uint32_t> bus);
  void removeConnectionsFrom(const AudioNode* node, std::optional<uint32_t> bus);
  std::optional<std::string> checkConnectable(const std::shared_ptr<AudioNode>& source, const AudioNode& destination,
                                              uint32_t destinationBus) const;

  std::vector<std::shared_ptr<AudioNode>> nodes_;
  std::vector<Connection> connections_;
  std::shared_ptr<MixerNode> mainMixer_;
  std::shared_ptr<OutputNode> output_;
  bool manual_ = false;
  AudioFormat manualFormat_ = kStereo48k;
  uint32_t manualMaximumFrames_ = 0;
  bool running_ = false;
  double sampleTime_ = 0;
  std::unique_ptr<Plan> plan_;
  uint32_t planFrames_ = 0;  // the block size the plan was compiled for
  uint32_t liveBlockFrames_ = 0;    // the most device frames one live block renders
  uint32_t liveLatencyFrames_ = 0;  // the live converters' delay, in device output frames

  std::shared_ptr<InputNode> input_;
  std::function<std::unique_ptr<LiveDevice>()> liveFactory_;
  std::unique_ptr<LiveDevice> live_;
  std::unique_ptr<LiveRender> liveRender_;
  std::mutex observersMutex_;
  std::map<uint64_t, std::function<void()>> observers_;
  uint64_t nextObserver_ = 1;
};

// The largest block a live device may ask for.
inline constexpr uint32_t kLiveMaximumFrames = 4096;

}  // namespace ravo::platform
