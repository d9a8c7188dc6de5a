/*
 * Keeps a graph of audio nodes and renders it, either on request into a caller's buffer or live
 * from a device's real-time thread. Connections are plain records; preparing to start turns them
 * into a plan, a list of steps ordered so that sources come before their readers, with rate
 * converters owning the steps that run at another rate. The plan is kept until the graph or the
 * mode changes, and both rendering paths run the same step list. Live rendering needs a device,
 * which comes from a factory on first request, and that request must come before the start.
 */
#include "ravo/platform/audio_engine.h"

#include "render_plan.h"
#include "streaming_rate_converter.h"

#include <algorithm>
#include <cmath>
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

// ---------------------------------------------------------------------------------- plan

class AudioEngine::Plan {
public:
  // Run from front to back, so a step must stand behind every step it reads from.
  StepList steps;
  // Held by pointer because the steps' input links keep raw converter addresses, which must stay
  // valid while this vector grows.
  std::vector<std::unique_ptr<RateConverter>> converters;
  RenderStep* outputStep = nullptr;

  // The steps under a converter are in that converter's own list, not in `steps`; a node there
  // would miss its preparation if only the main list were walked.
  std::vector<RenderStep*> allSteps() const {
    std::vector<RenderStep*> all;
    for (auto& s : steps) all.push_back(s.get());
    for (auto& c : converters)
      for (auto& s : c->steps()) all.push_back(s.get());
    return all;
  }
};

namespace {
// A connection without ownership or source bus. The raw pointers hold for one build because the
// engine's connections stay unchanged during it.
struct EdgeView {
  AudioNode* source;
  AudioNode* destination;
  uint32_t destinationBus;
  AudioFormat format;
};

// Builds steps in dependency order by a depth-first walk from `node` up its inputs.
class PlanBuilder {
public:
  // A live plan converts rates per device period with the least delay; an offline one in chunks.
  PlanBuilder(const std::vector<EdgeView>& edges, uint32_t maximumFrames, AudioFormat outputFormat, bool live)
      : edges_(edges), maximumFrames_(maximumFrames), outputFormat_(outputFormat), live_(live) {}

  // Adds the step of `node` to `list` after the steps of everything upstream, and gives the step
  // in `made`. Each recursion stays in the same list until a mixer input needs conversion; from
  // there on the upstream goes into the converter's list. An error ends the whole build, so the
  // half-filled lists and sets are simply dropped with the builder and the new plan.
  std::optional<std::string> build(AudioNode* node, StepList& list, std::vector<std::unique_ptr<RateConverter>>& converters,
                                   RenderStep*& made) {
    if (auto it = stepOf_.find(node); it != stepOf_.end()) {
      // A node feeding several readers gets one step, rendered once per pass of its list. Each
      // converter runs its list at its own pace, so a source read both directly by a 48000 Hz
      // mixer and through a converter would need two paces at once, which one step cannot have.
      if (listOf_[node] != &list) return kTwoRatesMessage;
      made = it->second;
      return std::nullopt;
    }
    // Still being visited means the walk came back to a node through its own inputs; without this
    // check the recursion would not end.
    if (visiting_.count(node)) return kCycleMessage;
    visiting_.insert(node);
    auto step = std::make_unique<RenderStep>(node, outputChannels(node), maximumFrames_);
    const double rate = outputRate(node);
    for (const auto& edge : edges_) {
      if (edge.destination != node) continue;
      InputLink& link = step->inputs[edge.destinationBus];
      // Only mixers convert. With 44100 Hz arriving at a mixer whose output runs at 48000 Hz, the
      // link goes through a converter; for any other node the source is linked directly, whatever
      // the rates.
      const bool converts = dynamic_cast<MixerNode*>(node) != nullptr && edge.format.sampleRate != rate;
      if (converts) {
        std::unique_ptr<RateConverter> converter;
        if (live_) {
          converter = std::make_unique<StreamingRateConverter>(edge.format.sampleRate, rate, edge.format.channels,
                                                               maximumFrames_);
        } else {
          converter = std::make_unique<ChunkedRateConverter>(edge.format.sampleRate, rate, edge.format.channels,
                                                             maximumFrames_);
        }
        if (converter->error()) return std::string(converter->error());
        RenderStep* upstream = nullptr;
        // The upstream steps go into the converter's list, but `converters` is the plan's one flat
        // list, so a converter nested further up lands there too, ahead of this one.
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
    // All conditions matter. A converted link has no `source` and so is never shared; a second
    // reader, such as a mixer fed by the same node, could otherwise find the samples already
    // processed; and a different channel count would not fit the same memory.
    if (takesInputInPlace && only && only->source && readers(only->source->node) == 1 &&
        only->source->channels() == step->channels()) {
      step->aliasOutput(*only->source);
    }
    made = step.get();
    stepOf_[node] = made;
    listOf_[node] = &list;
    // Added only after the recursion above, which is what puts sources before readers. Moving the
    // pointer leaves the step where it is, so `made` and the stored addresses stay valid.
    list.push_back(std::move(step));
    return std::nullopt;
  }

private:
  size_t readers(AudioNode* node) const {
    return static_cast<size_t>(std::count_if(edges_.begin(), edges_.end(), [&](const EdgeView& e) { return e.source == node; }));
  }
  // The first connection leaving the node decides its channel count, as it does the rate below. A
  // node that feeds nothing takes the plan's output format.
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

  // Held by reference: the edge list must outlive the builder.
  const std::vector<EdgeView>& edges_;
  uint32_t maximumFrames_;
  AudioFormat outputFormat_;
  bool live_;
  std::map<AudioNode*, RenderStep*> stepOf_;
  std::map<AudioNode*, const StepList*> listOf_;
  std::set<AudioNode*> visiting_;
};
}  // namespace

// ---------------------------------------------------------------------------------- engine

AudioEngine::AudioEngine() : mainMixer_(std::make_shared<MixerNode>()), output_(std::make_shared<OutputNode>()) {
  // Both nodes must be attached before they are connected, since `connect` refuses nodes that do
  // not belong to this engine.
  attach(mainMixer_);
  attach(output_);
  connect(mainMixer_, output_, 0, 0, kStereo48k);
}

AudioEngine::~AudioEngine() {
  stop();
  live_.reset();  // its notifier thread may still call the observers until it is gone
  // Nodes are shared and may outlive the engine, so their back pointers are cleared.
  for (auto& node : nodes_) node->engine_ = nullptr;
}

void AudioEngine::attach(std::shared_ptr<AudioNode> node) {
  if (!node || node->engine_ == this) return;
  node->engine_ = this;
  nodes_.push_back(std::move(node));
}

void AudioEngine::detach(const std::shared_ptr<AudioNode>& node) {
  if (!node || node->engine_ != this) return;
  // Connections hold their destination as a raw pointer, so they go before the engine gives up its
  // share of the node. The plan's steps point at nodes too, hence the reset at the end.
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

// Makes `destinations` the complete set of readers of this source bus. With A and B connected
// before, a call naming only C leaves only C; an empty list leaves none. An output bus may feed
// many inputs, but an input bus has one source, so whatever fed a named input before is removed. A
// destination listed twice ends up connected once.
std::optional<std::string> AudioEngine::connect(const std::shared_ptr<AudioNode>& source,
                                                const std::vector<ConnectionPoint>& destinations, uint32_t sourceBus,
                                                const AudioFormat& format) {
  if (!source || sourceBus >= source->numberOfOutputs()) return kNoSuchBusMessage;
  for (const auto& point : destinations) {
    if (!point.node) return kNotAttachedMessage;
    if (auto error = checkConnectable(source, *point.node, point.bus)) return error;
  }
  // Both ends may refuse the format. They are asked before any connection is touched, so a refusal
  // leaves the existing connections in place.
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
  // `prepare` recognises a reusable plan by its block size alone. A live plan of the same size
  // would carry the wrong kind of converter, so changing the mode has to drop it.
  plan_.reset();
  return std::nullopt;
}

namespace {
// Input frames the device input starts ahead by when live converters sit on the path and the
// device's input and output run at different rates: each side then rounds its own share of the
// period, and the input can be asked for one frame more than has arrived. With one rate on both
// sides nothing is needed: after D frames of a period the converter to the device has rendered
// floor((D − 1)·48000/R) + 1 graph frames, for which the converter from the device takes at most
// floor((D − 1)·48000/R · R/48000) + 1 = D input frames, exactly what the device has delivered.
constexpr uint32_t kUnequalRatesLeadFrames = 1;
}  // namespace

// Called by the device once per period: takes the input into the input node, then renders the
// plan in blocks of at most the plan's size into the device's output buffers. The timeline follows
// the device clock: periods the device dropped are skipped in every part of the graph, so nodes
// that keep time (the song's clock stages) see the gap.
class AudioEngine::LiveRender final : public LiveRenderer {
public:
  LiveRender(const Plan& plan, InputNode* input, uint32_t blockFrames, uint32_t outputChannels, double outputRate,
             uint32_t latencyFrames)
      : plan_(plan), input_(input), blockFrames_(blockFrames), outputChannels_(outputChannels),
        outputRate_(outputRate), latencyFrames_(latencyFrames) {}

  void renderLive(const float* const* input, uint32_t inputFrames, float* const* output, uint32_t outputFrames,
                  uint64_t deviceFrame) noexcept override {
    // The first period only sets the starting point, as the device clock may begin anywhere. After
    // a period of 256 frames at 1000 the next is expected at 1256; if it comes at 1512, 256 frames
    // are skipped. A clock that steps back skips nothing and is simply followed from there.
    if (started_ && deviceFrame > nextDeviceFrame_) skip(deviceFrame - nextDeviceFrame_);
    started_ = true;
    nextDeviceFrame_ = deviceFrame + outputFrames;
    // Delivered once for the whole period and before any block runs, because the blocks below take
    // their input from it.
    if (input_ != nullptr && inputFrames > 0) input_->deliver(input, inputFrames);
    const RenderStep& out = *plan_.outputStep;
    for (uint32_t done = 0; done < outputFrames;) {
      // With blocks of 400, a period of 1024 frames is rendered as 400, 400 and 224.
      const uint32_t frames = std::min(blockFrames_, outputFrames - done);
      const bool rendered = renderSteps(plan_.steps, RenderTimestamp{time_}, frames) == kNoErr;
      for (uint32_t c = 0; c < outputChannels_; ++c) {
        if (rendered) {
          // A plan with fewer channels than the device stream repeats its last one, so mono
          // reaches every output.
          std::memcpy(output[c] + done, out.out[std::min(c, out.channels() - 1)], size_t(frames) * sizeof(float));
        } else {  // a failing node: the device plays silence rather than stale memory
          std::memset(output[c] + done, 0, size_t(frames) * sizeof(float));
        }
      }
      // Advances after a failed block as well, keeping the timeline level with the device clock.
      time_ += frames;
      done += frames;
    }
  }

  uint32_t latencyFrames() const noexcept override { return latencyFrames_; }

private:
  void skip(uint64_t deviceFrames) noexcept {
    time_ += double(deviceFrames);
    for (const auto& converter : plan_.converters) {
      // The gap is counted in output frames, while a converter skips in frames of its input. 480
      // frames dropped at 48000 Hz are 441 for a converter fed at 44100 Hz.
      converter->skip(double(deviceFrames) * converter->inputRate() / outputRate_);
    }
  }

  // Held by reference, so the plan must stay alive as long as the device may call this renderer.
  const Plan& plan_;
  InputNode* input_;
  uint32_t blockFrames_;
  uint32_t outputChannels_;
  double outputRate_;
  uint32_t latencyFrames_;
  double time_ = 0;
  bool started_ = false;
  uint64_t nextDeviceFrame_ = 0;
};

std::optional<AudioFormat> AudioEngine::formatFrom(const AudioNode& node) const {
  for (const auto& c : connections_) {
    if (c.source.get() == &node) return c.format;
  }
  return std::nullopt;
}

std::optional<AudioFormat> AudioEngine::formatInto(const AudioNode& node) const {
  for (const auto& c : connections_) {
    if (c.destination == &node) return c.format;
  }
  return std::nullopt;
}

// Readies everything a start needs: checks the device, builds the plan if none fits, prepares its
// nodes, and for live rendering works out block size, latency and input buffering. It does not
// make the device itself, so `liveDevice` must have been reached earlier, for instance through
// `outputUnit`.
std::optional<std::string> AudioEngine::prepare() {
  const uint32_t blockFrames = manual_ ? manualMaximumFrames_ : kLiveMaximumFrames;
  AudioFormat outputFormat = manualFormat_;
  if (!manual_) {
    if (!live_) return kNoDeviceMessage;
    auto connected = formatInto(*output_);
    if (!connected) return kNoDeviceMessage;
    outputFormat = *connected;
  }
  // Graph and mode changes clear the plan, so only the block size is left to compare. The nodes
  // below are prepared on every start, even when the plan is reused.
  if (!plan_ || planFrames_ != blockFrames) {
    std::vector<EdgeView> edges;
    for (const auto& c : connections_) edges.push_back({c.source.get(), c.destination, c.destinationBus, c.format});
    auto plan = std::make_unique<Plan>();
    PlanBuilder builder(edges, blockFrames, outputFormat, !manual_);
    if (auto error = builder.build(output_.get(), plan->steps, plan->converters, plan->outputStep)) return error;
    // Replaced only after the build succeeded.
    plan_ = std::move(plan);
    planFrames_ = blockFrames;
  }
  for (RenderStep* step : plan_->allSteps()) {
    if (auto error = step->node->prepare(blockFrames)) return error;
  }
  liveBlockFrames_ = blockFrames;
  liveLatencyFrames_ = 0;
  if (!manual_) {
    // The device's period is cut into blocks whose input, through any converter, fits the plan.
    double delaySeconds = 0;
    for (const auto& converter : plan_->converters) {
      // Both sides count from the same start, which is what keeps the input from running short.
      converter->reset();
      if (auto* streaming = dynamic_cast<StreamingRateConverter*>(converter.get())) {
        // The converter with the smallest output limit sets the block size for the whole plan.
        liveBlockFrames_ = std::min(liveBlockFrames_, streaming->maximumOutputFrames());
        // Summed in seconds because converters may have different output rates; the total becomes
        // output frames only at the end.
        delaySeconds += streaming->delayFrames() / streaming->outputRate();
      }
    }
    if (input_) {
      if (auto format = formatFrom(*input_)) {
        const bool unequalRates = !plan_->converters.empty() && format->sampleRate != outputFormat.sampleRate;
        const uint32_t lead = unequalRates ? kUnequalRatesLeadFrames : 0;
        delaySeconds += double(lead) / format->sampleRate;
        // Input frames per output frame, but never below 1. Input at 96000 Hz with output at 48000
        // Hz doubles the period, while 44100 Hz input still gets the full `kLiveMaximumFrames`.
        // The room asked for is two such periods plus twice the lead.
        const double ratio = std::max(1.0, format->sampleRate / outputFormat.sampleRate);
        const auto periodFrames = static_cast<uint32_t>(std::ceil(double(kLiveMaximumFrames) * ratio));
        input_->allocate(format->channels, 2 * periodFrames + 2 * lead, lead);
      }
    }
    // A delay of 0.0015 seconds at 48000 Hz is reported as 72 frames.
    liveLatencyFrames_ = static_cast<uint32_t>(std::lround(delaySeconds * outputFormat.sampleRate));
  }
  return std::nullopt;
}

std::optional<std::string> AudioEngine::start() {
  // Starting twice is harmless. The flag also stays set when the device stops by itself, so
  // recovering from that takes a `stop` first.
  if (running_) return std::nullopt;
  if (auto error = prepare()) return error;
  if (!manual_) {
    const auto inputFormat = input_ ? formatFrom(*input_) : std::nullopt;
    // An input node that was created but feeds nothing counts as no input: the device is asked for
    // 0 input channels and the renderer gets no node to deliver to.
    const uint32_t inputChannels = inputFormat ? inputFormat->channels : 0;
    const AudioFormat outputFormat = *formatInto(*output_);
    liveRender_ = std::make_unique<LiveRender>(*plan_, inputFormat ? input_.get() : nullptr, liveBlockFrames_,
                                               outputFormat.channels, outputFormat.sampleRate, liveLatencyFrames_);
    if (auto error = live_->start(*liveRender_, inputChannels, outputFormat.channels)) return error;
  }
  running_ = true;
  sampleTime_ = 0;
  return std::nullopt;
}

void AudioEngine::stop() {
  if (live_) live_->stop();  // also lets go of a route a failed start left applied
  running_ = false;
}

// Manual rendering depends on the engine's own flag alone; live rendering also needs the device to
// be still going, so this can turn false without a call to `stop`.
bool AudioEngine::isRunning() const { return running_ && (manual_ || (live_ && live_->isRunning())); }

void AudioEngine::disableManualRenderingMode() {
  // Ignored without an error while running; stop the engine first.
  if (running_) return;
  manual_ = false;
  plan_.reset();
}

// Created on first use and attached, but not connected; the caller connects it.
const std::shared_ptr<InputNode>& AudioEngine::inputNode() {
  if (!input_) {
    input_ = std::make_shared<InputNode>();
    attach(input_);
  }
  return input_;
}

// Used only while there is no device. One already made stays, and a factory that gave null is
// asked again on the next request.
void AudioEngine::setLiveDeviceFactory(std::function<std::unique_ptr<LiveDevice>()> factory) {
  liveFactory_ = std::move(factory);
}

DeviceUnit* AudioEngine::inputUnit() { return liveDevice() ? &live_->inputUnit() : nullptr; }
DeviceUnit* AudioEngine::outputUnit() { return liveDevice() ? &live_->outputUnit() : nullptr; }

LiveDevice* AudioEngine::liveDevice() {
  if (!live_ && liveFactory_) {
    live_ = liveFactory_();
    if (live_) {
      live_->setConfigurationChangeHandler([this] {
        // Runs on a backend thread with the lock held during all the calls. A removal from another
        // thread therefore waits for them, and the removed observer is not called afterwards.
        // Observers must not add or remove observers themselves.
        std::lock_guard lock(observersMutex_);
        for (auto& [id, observer] : observers_) observer();
      });
    }
  }
  return live_.get();
}

uint64_t AudioEngine::addConfigurationChangeObserver(std::function<void()> observer) {
  std::lock_guard lock(observersMutex_);
  observers_[nextObserver_] = std::move(observer);
  return nextObserver_++;
}

void AudioEngine::removeConfigurationChangeObserver(uint64_t id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

void AudioEngine::reset() {
  // Covers all attached nodes, including those not connected to the output.
  for (auto& node : nodes_) node->resetNode();
  if (plan_) {
    for (auto& converter : plan_->converters) converter->reset();
  }
}

// Renders the next `frames` frames into `buffer`. On any status but success the buffer's frame
// length and the engine's sample time stay as they were, so a later call starts at the same time
// again.
ManualRenderingStatus AudioEngine::renderOffline(uint32_t frames, PcmBuffer& buffer, std::string& error) {
  error.clear();
  if (!manual_) {
    error = kNotManualMessage;
    return ManualRenderingStatus::error;
  }
  // The plan's memory was sized for the maximum at preparation, and the buffer has a limit of its
  // own; the request must fit both.
  if (frames > manualMaximumFrames_ || frames > buffer.frameCapacity()) {
    error = kTooManyFramesMessage;
    return ManualRenderingStatus::error;
  }
  // From here on failures are told by the status alone, with `error` left empty.
  if (!running_ || !plan_) return ManualRenderingStatus::error;
  OSStatus status = renderSteps(plan_->steps, RenderTimestamp{sampleTime_}, frames);
  if (status == kErrCannotDoInCurrentContext) return ManualRenderingStatus::cannotDoInCurrentContext;
  if (status != kNoErr) return ManualRenderingStatus::error;
  const RenderStep& out = *plan_->outputStep;
  for (uint32_t c = 0; c < buffer.format().channels; ++c) {
    // As in live rendering, the last rendered channel fills any further buffer channels; a mono
    // buffer takes just the first.
    std::memcpy(buffer.channel(c), out.out[std::min(c, out.channels() - 1)], size_t(frames) * sizeof(float));
  }
  buffer.setFrameLength(frames);
  sampleTime_ += frames;
  return ManualRenderingStatus::success;
}

}  // namespace ravo::platform
