#pragma once
// The audio engine graph: nodes attached to an engine and connected bus to bus, rendered in
// cycles. On start the engine compiles its connections into a flat render order with every
// buffer preallocated; a cycle then walks that order and allocates, locks and looks up nothing.
// Offline ("manual") rendering is driven by the caller, block by block.
#include "ravo/platform/audio_format.h"
#include "ravo/platform/audio_unit.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo::platform {

class AudioEngine;
struct RenderStep;

// What a node sees of its inputs while it renders.
class NodeInputs {
public:
  explicit NodeInputs(const RenderStep& step) : step_(step) {}
  bool connected(uint32_t bus) const;
  // Fills `into` with `frames` frames of input bus `bus`, converting mono to stereo (and stereo
  // to mono) as needed. Buffers without data get the step's own scratch memory.
  OSStatus pull(uint32_t bus, uint32_t frames, AudioBufferList& into) const;
  // Points `channels` at `frames` frames of input bus `bus` without copying them.
  OSStatus view(uint32_t bus, uint32_t frames, const float* channels[kMaxChannels], uint32_t& channelCount) const;

private:
  const RenderStep& step_;
};

class AudioNode {
public:
  virtual ~AudioNode() = default;
  virtual uint32_t numberOfInputs() const = 0;
  virtual uint32_t numberOfOutputs() const { return 1; }
  AudioEngine* engine() const { return engine_; }

protected:
  friend class AudioEngine;
  friend struct RenderStep;
  // Main thread, when the engine starts, with its largest block and the formats now connected.
  virtual std::optional<std::string> prepare(uint32_t /*maximumFrames*/) { return std::nullopt; }
  // Main thread, when a connection gives one of the node's buses a format; the node may refuse.
  virtual std::optional<std::string> formatConnected(bool /*isInput*/, uint32_t /*bus*/, const AudioFormat& /*format*/) {
    return std::nullopt;
  }
  // Render thread: `output` points at the node's preallocated output memory.
  virtual OSStatus renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                              const NodeInputs& inputs) = 0;
  virtual void resetNode() {}

private:
  AudioEngine* engine_ = nullptr;
};

// Plays whatever its render callback produces.
class SourceNode : public AudioNode {
public:
  using RenderCallback = std::function<OSStatus(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output)>;
  SourceNode(AudioFormat format, RenderCallback callback) : format_(format), callback_(std::move(callback)) {}
  uint32_t numberOfInputs() const override { return 0; }
  const AudioFormat& format() const { return format_; }

protected:
  OSStatus renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                      const NodeInputs&) override {
    return callback_(time, frames, output);
  }

private:
  AudioFormat format_;
  RenderCallback callback_;
};

// Sums any number of input buses; converts each bus's rate and channel count to its output's.
class MixerNode : public AudioNode {
public:
  static constexpr uint32_t kBusCount = 16;
  uint32_t numberOfInputs() const override { return kBusCount; }

protected:
  OSStatus renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                      const NodeInputs& inputs) override;
};

// Plays one scheduled buffer from its start, then silence.
class PlayerNode : public AudioNode {
public:
  uint32_t numberOfInputs() const override { return 0; }
  // Main thread, while the engine does not render.
  void scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer);
  void play() { playing_.store(true, std::memory_order_release); }
  // Stops and forgets what was scheduled.
  void stop();
  bool isPlaying() const { return playing_.load(std::memory_order_acquire); }

protected:
  OSStatus renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                      const NodeInputs& inputs) override;

private:
  std::shared_ptr<const PcmBuffer> buffer_;
  std::atomic<bool> playing_{false};
  uint32_t position_ = 0;
};

// Hosts an audio unit in the graph.
class AudioUnitNode : public AudioNode {
public:
  explicit AudioUnitNode(std::shared_ptr<AudioUnit> unit) : unit_(std::move(unit)) {}
  uint32_t numberOfInputs() const override { return 1; }
  AudioUnit& audioUnit() const { return *unit_; }
  const std::shared_ptr<AudioUnit>& sharedUnit() const { return unit_; }

protected:
  std::optional<std::string> prepare(uint32_t maximumFrames) override;
  std::optional<std::string> formatConnected(bool isInput, uint32_t bus, const AudioFormat& format) override;
  OSStatus renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                      const NodeInputs& inputs) override;
  void resetNode() override { unit_->reset(); }

private:
  std::shared_ptr<AudioUnit> unit_;
};

// The end of the graph: what reaches it is the engine's output.
class OutputNode : public AudioNode {
public:
  uint32_t numberOfInputs() const override { return 1; }
  uint32_t numberOfOutputs() const override { return 0; }

protected:
  OSStatus renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                      const NodeInputs& inputs) override;
};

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
  bool isInManualRenderingMode() const { return manual_; }
  uint32_t manualRenderingMaximumFrameCount() const { return manualMaximumFrames_; }
  const AudioFormat& manualRenderingFormat() const { return manualFormat_; }

  // Compiles the graph and prepares every node; the platform's text on failure.
  std::optional<std::string> start();
  void stop();
  // Clears the internal state of every node (tails of effects, player positions stay).
  void reset();
  bool isRunning() const { return running_; }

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
};

// The largest block a live device may ask for.
inline constexpr uint32_t kLiveMaximumFrames = 4096;

}  // namespace ravo::platform
