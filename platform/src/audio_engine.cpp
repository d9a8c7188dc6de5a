#include "ravo/platform/audio_engine.h"

#include "render_plan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace ravo::platform {

namespace {
constexpr const char* kNotAttachedMessage = "The audio node is not attached to this engine.";
constexpr const char* kNoSuchBusMessage = "The audio node has no such bus.";
constexpr const char* kEngineRunningMessage = "The audio engine must be stopped to change its graph.";
constexpr const char* kCycleMessage = "The audio graph contains a cycle.";
constexpr const char* kTwoRatesMessage = "An audio node cannot feed parts of the graph that run at different rates.";
constexpr const char* kNoDeviceMessage = "The audio engine has no output device.";
constexpr const char* kNotManualMessage = "The audio engine is not in manual rendering mode.";
constexpr const char* kTooManyFramesMessage = "The frame count exceeds the maximum frames to render.";
constexpr const char* kBadManualFormatMessage = "Manual rendering needs a mono or stereo format and a block size.";
}  // namespace

// ---------------------------------------------------------------------------------- nodes

namespace {
// A mixer's output never shares memory with its inputs; saying so lets the compiler vectorise.
void addInto(float* __restrict out, const float* __restrict in, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) out[i] += in[i];
}
}  // namespace

OSStatus MixerNode::renderNode(const RenderTimestamp&, uint32_t frames, AudioBufferList& output,
                               const NodeInputs& inputs) {
  bool first = true;
  for (uint32_t bus = 0; bus < kBusCount; ++bus) {
    if (!inputs.connected(bus)) continue;
    const float* in[kMaxChannels] = {};
    uint32_t inChannels = 0;
    OSStatus status = inputs.view(bus, frames, in, inChannels);
    if (status != kNoErr) return status;
    for (uint32_t c = 0; c < output.numberBuffers; ++c) {
      float* out = output.buffers[c].data;
      const float* a = in[c];
      if (output.numberBuffers == 1 && inChannels == 2) {  // stereo into mono: the average
        const float* b = in[1];
        for (uint32_t i = 0; i < frames; ++i) out[i] = (first ? 0.0f : out[i]) + 0.5f * (a[i] + b[i]);
      } else if (first) {
        std::memcpy(out, a, size_t(frames) * sizeof(float));
      } else {
        addInto(out, a, frames);
      }
    }
    first = false;
  }
  if (first) {
    for (uint32_t c = 0; c < output.numberBuffers; ++c) std::memset(output.buffers[c].data, 0, size_t(frames) * sizeof(float));
  }
  return kNoErr;
}

void PlayerNode::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer) {
  buffer_ = std::move(buffer);
  position_ = 0;
}

void PlayerNode::stop() {
  playing_.store(false, std::memory_order_release);
  buffer_.reset();
  position_ = 0;
}

OSStatus PlayerNode::renderNode(const RenderTimestamp&, uint32_t frames, AudioBufferList& output, const NodeInputs&) {
  uint32_t copied = 0;
  if (isPlaying() && buffer_) {
    copied = std::min(frames, buffer_->frameLength() - std::min(position_, buffer_->frameLength()));
    const uint32_t channels = buffer_->format().channels;
    for (uint32_t c = 0; c < output.numberBuffers; ++c) {
      std::memcpy(output.buffers[c].data, buffer_->channel(std::min(c, channels - 1)) + position_,
                  size_t(copied) * sizeof(float));
    }
    position_ += copied;
  }
  for (uint32_t c = 0; c < output.numberBuffers; ++c) {
    std::memset(output.buffers[c].data + copied, 0, size_t(frames - copied) * sizeof(float));
  }
  return kNoErr;
}

std::optional<std::string> AudioUnitNode::prepare(uint32_t maximumFrames) {
  if (unit_->renderResourcesAllocated()) {
    if (unit_->maximumFramesToRender() == maximumFrames) return std::nullopt;
    unit_->deallocateRenderResources();
  }
  unit_->setMaximumFramesToRender(maximumFrames);
  return unit_->allocateRenderResources();
}

std::optional<std::string> AudioUnitNode::formatConnected(bool isInput, uint32_t, const AudioFormat& format) {
  if (unit_->renderResourcesAllocated()) unit_->deallocateRenderResources();
  return isInput ? unit_->setInputFormat(format) : unit_->setOutputFormat(format);
}

namespace {
OSStatus pullThroughInputs(void* context, RenderFlags&, const RenderTimestamp&, uint32_t frames, uint32_t bus,
                           AudioBufferList& buffers) {
  return static_cast<const NodeInputs*>(context)->pull(bus, frames, buffers);
}
}  // namespace

OSStatus AudioUnitNode::renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                                   const NodeInputs& inputs) {
  RenderFlags flags;
  PullInput pull{&pullThroughInputs, const_cast<NodeInputs*>(&inputs)};
  return unit_->render(flags, time, frames, output, pull);
}

OSStatus OutputNode::renderNode(const RenderTimestamp&, uint32_t frames, AudioBufferList& output,
                                const NodeInputs& inputs) {
  if (!inputs.connected(0)) {
    for (uint32_t c = 0; c < output.numberBuffers; ++c) std::memset(output.buffers[c].data, 0, size_t(frames) * sizeof(float));
    return kNoErr;
  }
  return inputs.pull(0, frames, output);
}

// ---------------------------------------------------------------------------------- plan

class AudioEngine::Plan {
public:
  StepList steps;
  std::vector<std::unique_ptr<RateConverter>> converters;
  RenderStep* outputStep = nullptr;

  std::vector<RenderStep*> allSteps() const {
    std::vector<RenderStep*> all;
    for (auto& s : steps) all.push_back(s.get());
    for (auto& c : converters)
      for (auto& s : c->steps()) all.push_back(s.get());
    return all;
  }
};

namespace {
struct EdgeView {
  AudioNode* source;
  AudioNode* destination;
  uint32_t destinationBus;
  AudioFormat format;
};

// Builds steps in dependency order by a depth-first walk from `node` up its inputs.
class PlanBuilder {
public:
  PlanBuilder(const std::vector<EdgeView>& edges, uint32_t maximumFrames, AudioFormat outputFormat)
      : edges_(edges), maximumFrames_(maximumFrames), outputFormat_(outputFormat) {}

  std::optional<std::string> build(AudioNode* node, StepList& list, std::vector<std::unique_ptr<RateConverter>>& converters,
                                   RenderStep*& made) {
    if (auto it = stepOf_.find(node); it != stepOf_.end()) {
      if (listOf_[node] != &list) return kTwoRatesMessage;
      made = it->second;
      return std::nullopt;
    }
    if (visiting_.count(node)) return kCycleMessage;
    visiting_.insert(node);
    auto step = std::make_unique<RenderStep>(node, outputChannels(node), maximumFrames_);
    const double rate = outputRate(node);
    for (const auto& edge : edges_) {
      if (edge.destination != node) continue;
      InputLink& link = step->inputs[edge.destinationBus];
      const bool converts = dynamic_cast<MixerNode*>(node) != nullptr && edge.format.sampleRate != rate;
      if (converts) {
        auto converter = std::make_unique<RateConverter>(edge.format.sampleRate, rate, edge.format.channels, maximumFrames_);
        if (converter->error()) return std::string(converter->error());
        RenderStep* upstream = nullptr;
        if (auto error = build(edge.source, converter->steps(), converters, upstream)) return error;
        converter->setLast(upstream);
        link.converter = converter.get();
        converters.push_back(std::move(converter));
      } else {
        RenderStep* upstream = nullptr;
        if (auto error = build(edge.source, list, converters, upstream)) return error;
        link.source = upstream;
      }
    }
    visiting_.erase(node);
    // Units and the output node take their one input over their output memory; when nothing
    // else reads that input, they can work on it where it already lies.
    const bool takesInputInPlace = dynamic_cast<AudioUnitNode*>(node) || dynamic_cast<OutputNode*>(node);
    const InputLink* only = step->inputs.empty() ? nullptr : &step->inputs[0];
    if (takesInputInPlace && only && only->source && readers(only->source->node) == 1 &&
        only->source->channels() == step->channels()) {
      step->aliasOutput(*only->source);
    }
    made = step.get();
    stepOf_[node] = made;
    listOf_[node] = &list;
    list.push_back(std::move(step));
    return std::nullopt;
  }

private:
  size_t readers(AudioNode* node) const {
    return static_cast<size_t>(std::count_if(edges_.begin(), edges_.end(), [&](const EdgeView& e) { return e.source == node; }));
  }
  uint32_t outputChannels(AudioNode* node) const {
    for (const auto& edge : edges_) {
      if (edge.source == node) return edge.format.channels;
    }
    return outputFormat_.channels;  // the output node
  }
  double outputRate(AudioNode* node) const {
    for (const auto& edge : edges_) {
      if (edge.source == node) return edge.format.sampleRate;
    }
    return outputFormat_.sampleRate;
  }

  const std::vector<EdgeView>& edges_;
  uint32_t maximumFrames_;
  AudioFormat outputFormat_;
  std::map<AudioNode*, RenderStep*> stepOf_;
  std::map<AudioNode*, const StepList*> listOf_;
  std::set<AudioNode*> visiting_;
};
}  // namespace

// ---------------------------------------------------------------------------------- engine

AudioEngine::AudioEngine() : mainMixer_(std::make_shared<MixerNode>()), output_(std::make_shared<OutputNode>()) {
  attach(mainMixer_);
  attach(output_);
  connect(mainMixer_, output_, 0, 0, kStereo48k);
}

AudioEngine::~AudioEngine() {
  stop();
  for (auto& node : nodes_) node->engine_ = nullptr;
}

void AudioEngine::attach(std::shared_ptr<AudioNode> node) {
  if (!node || node->engine_ == this) return;
  node->engine_ = this;
  nodes_.push_back(std::move(node));
}

void AudioEngine::detach(const std::shared_ptr<AudioNode>& node) {
  if (!node || node->engine_ != this) return;
  removeConnectionsTo(node.get(), std::nullopt);
  removeConnectionsFrom(node.get(), std::nullopt);
  node->engine_ = nullptr;
  std::erase(nodes_, node);
  plan_.reset();
}

bool AudioEngine::isAttached(const AudioNode& node) const { return node.engine_ == this; }

void AudioEngine::removeConnectionsTo(const AudioNode* node, std::optional<uint32_t> bus) {
  std::erase_if(connections_, [&](const Connection& c) {
    return c.destination == node && (!bus || c.destinationBus == *bus);
  });
}

void AudioEngine::removeConnectionsFrom(const AudioNode* node, std::optional<uint32_t> bus) {
  std::erase_if(connections_, [&](const Connection& c) {
    return c.source.get() == node && (!bus || c.sourceBus == *bus);
  });
}

std::optional<std::string> AudioEngine::checkConnectable(const std::shared_ptr<AudioNode>& source,
                                                         const AudioNode& destination, uint32_t destinationBus) const {
  if (running_) return kEngineRunningMessage;
  if (!source || !isAttached(*source) || !isAttached(destination)) return kNotAttachedMessage;
  if (destinationBus >= destination.numberOfInputs()) return kNoSuchBusMessage;
  return std::nullopt;
}

std::optional<std::string> AudioEngine::connect(const std::shared_ptr<AudioNode>& source,
                                                const std::shared_ptr<AudioNode>& destination, uint32_t sourceBus,
                                                uint32_t destinationBus, const AudioFormat& format) {
  return connect(source, std::vector<ConnectionPoint>{{destination, destinationBus}}, sourceBus, format);
}

std::optional<std::string> AudioEngine::connect(const std::shared_ptr<AudioNode>& source,
                                                const std::vector<ConnectionPoint>& destinations, uint32_t sourceBus,
                                                const AudioFormat& format) {
  if (!source || sourceBus >= source->numberOfOutputs()) return kNoSuchBusMessage;
  for (const auto& point : destinations) {
    if (!point.node) return kNotAttachedMessage;
    if (auto error = checkConnectable(source, *point.node, point.bus)) return error;
  }
  if (auto error = source->formatConnected(false, sourceBus, format)) return error;
  for (const auto& point : destinations) {
    if (auto error = point.node->formatConnected(true, point.bus, format)) return error;
  }
  removeConnectionsFrom(source.get(), sourceBus);
  for (const auto& point : destinations) {
    removeConnectionsTo(point.node.get(), point.bus);
    connections_.push_back(Connection{source, sourceBus, point.node.get(), point.bus, format});
  }
  plan_.reset();
  return std::nullopt;
}

void AudioEngine::disconnectNodeInput(const AudioNode& node) {
  removeConnectionsTo(&node, std::nullopt);
  plan_.reset();
}

void AudioEngine::disconnectNodeOutput(const AudioNode& node) {
  removeConnectionsFrom(&node, std::nullopt);
  plan_.reset();
}

std::optional<std::string> AudioEngine::enableManualRenderingMode(const AudioFormat& format, uint32_t maximumFrameCount) {
  if (running_) return kEngineRunningMessage;
  if (format.channels < 1 || format.channels > kMaxChannels || format.sampleRate <= 0 || maximumFrameCount == 0) {
    return kBadManualFormatMessage;
  }
  manual_ = true;
  manualFormat_ = format;
  manualMaximumFrames_ = maximumFrameCount;
  plan_.reset();
  return std::nullopt;
}

std::optional<std::string> AudioEngine::start() {
  if (running_) return std::nullopt;
  if (!manual_) return kNoDeviceMessage;  // live rendering comes with the device backend
  if (!plan_) {
    std::vector<EdgeView> edges;
    for (const auto& c : connections_) edges.push_back({c.source.get(), c.destination, c.destinationBus, c.format});
    auto plan = std::make_unique<Plan>();
    PlanBuilder builder(edges, manualMaximumFrames_, manualFormat_);
    if (auto error = builder.build(output_.get(), plan->steps, plan->converters, plan->outputStep)) return error;
    plan_ = std::move(plan);
  }
  for (RenderStep* step : plan_->allSteps()) {
    if (auto error = step->node->prepare(manualMaximumFrames_)) return error;
  }
  running_ = true;
  sampleTime_ = 0;
  return std::nullopt;
}

void AudioEngine::stop() { running_ = false; }

void AudioEngine::reset() {
  for (auto& node : nodes_) node->resetNode();
  if (plan_) {
    for (auto& converter : plan_->converters) converter->reset();
  }
}

ManualRenderingStatus AudioEngine::renderOffline(uint32_t frames, PcmBuffer& buffer, std::string& error) {
  error.clear();
  if (!manual_) {
    error = kNotManualMessage;
    return ManualRenderingStatus::error;
  }
  if (frames > manualMaximumFrames_ || frames > buffer.frameCapacity()) {
    error = kTooManyFramesMessage;
    return ManualRenderingStatus::error;
  }
  if (!running_ || !plan_) return ManualRenderingStatus::error;
  OSStatus status = renderSteps(plan_->steps, RenderTimestamp{sampleTime_}, frames);
  if (status == kErrCannotDoInCurrentContext) return ManualRenderingStatus::cannotDoInCurrentContext;
  if (status != kNoErr) return ManualRenderingStatus::error;
  const RenderStep& out = *plan_->outputStep;
  for (uint32_t c = 0; c < buffer.format().channels; ++c) {
    std::memcpy(buffer.channel(c), out.out[std::min(c, out.channels() - 1)], size_t(frames) * sizeof(float));
  }
  buffer.setFrameLength(frames);
  sampleTime_ += frames;
  return ManualRenderingStatus::success;
}

}  // namespace ravo::platform
