#pragma once
// The node types of the audio engine graph: what a node sees of its inputs while it renders, and
// the sources, mixers, players, hosted units and device ends the engines build their graphs from.
//
// Threads: nodes are built and connected on the main thread while their engine is stopped;
// `renderNode` runs on the render thread (the device's, or the caller's offline) and must not
// allocate, lock or block.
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

// The live device's input in the graph: plays the frames the device delivered, in order. When
// rate conversion sits between it and the output, the converters pull in chunks that do not line
// up with the device's periods, so it starts a little ahead with silence (`primeFrames`), pads
// any shortfall with silence rather than waiting, and then starts ahead again.
class InputNode : public AudioNode {
public:
  uint32_t numberOfInputs() const override { return 0; }

  // Main thread, while the engine does not render: room for `capacityFrames` frames of
  // `channels` channels, `primeFrames` of them silence to begin with.
  void allocate(uint32_t channels, uint32_t capacityFrames, uint32_t primeFrames);
  // Render thread: appends one period of device input. Frames that find no room push out the
  // oldest, which only happens when the device delivers faster than the graph takes.
  void deliver(const float* const* channels, uint32_t frames) noexcept;
  // Frames the input fell short so far (silence played in their place).
  uint64_t shortfallFrames() const { return shortfall_.load(std::memory_order_relaxed); }

protected:
  OSStatus renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                      const NodeInputs& inputs) override;

private:
  std::vector<std::vector<float>> fifo_;
  uint32_t lead_ = 0;
  uint32_t held_ = 0;
  std::atomic<uint64_t> shortfall_{0};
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

}  // namespace ravo::platform
