// The graph's node types: how each renders its output from its inputs.
#include "ravo/platform/audio_nodes.h"

#include "render_plan.h"

#include <algorithm>
#include <cstring>

namespace ravo::platform {

namespace {
// A mixer's output never shares memory with its inputs; saying so lets the compiler vectorise.
void addInto(float* __restrict out, const float* __restrict in, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) out[i] += in[i];
}
}  // namespace

// The first connected bus overwrites the output and later ones add to it, so the output needs no
// clearing beforehand. A failing input ends the mix at once with its status.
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
        // Left 0.8 and right 0.4 give 0.6. On the first bus `out[i]` holds leftovers from before
        // and must not be added.
        for (uint32_t i = 0; i < frames; ++i) out[i] = (first ? 0.0f : out[i]) + 0.5f * (a[i] + b[i]);
      } else if (first) {
        std::memcpy(out, a, size_t(frames) * sizeof(float));
      } else {
        addInto(out, a, frames);
      }
    }
    first = false;
  }
  // No bus was connected, so nothing has written the output yet.
  if (first) {
    for (uint32_t c = 0; c < output.numberBuffers; ++c) std::memset(output.buffers[c].data, 0, size_t(frames) * sizeof(float));
  }
  return kNoErr;
}

// Replaces the current buffer rather than queueing behind it, and does not itself start playback.
void PlayerNode::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer) {
  buffer_ = std::move(buffer);
  position_ = 0;
}

// Lets go of the buffer as well, so playing again needs another `scheduleBuffer`.
void PlayerNode::stop() {
  playing_.store(false, std::memory_order_release);
  buffer_.reset();
  position_ = 0;
}

OSStatus PlayerNode::renderNode(const RenderTimestamp&, uint32_t frames, AudioBufferList& output, const NodeInputs&) {
  uint32_t copied = 0;
  if (isPlaying() && buffer_) {
    // With 1000 frames in the buffer and `position_` at 900, a request for 256 copies 100 and the
    // rest becomes silence. The inner `min` keeps the unsigned subtraction from wrapping when the
    // position lies past the end.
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

// Keeps existing resources when the block size already matches. Otherwise they are released first,
// since a unit's maximum frame count is set before it allocates.
std::optional<std::string> AudioUnitNode::prepare(uint32_t maximumFrames) {
  if (unit_->renderResourcesAllocated()) {
    if (unit_->maximumFramesToRender() == maximumFrames) return std::nullopt;
    unit_->deallocateRenderResources();
  }
  unit_->setMaximumFramesToRender(maximumFrames);
  return unit_->allocateRenderResources();
}

std::optional<std::string> AudioUnitNode::formatConnected(bool isInput, uint32_t, const AudioFormat& format) {
  // A format is set on a unit without render resources; `prepare` allocates them again at the next
  // start.
  if (unit_->renderResourcesAllocated()) unit_->deallocateRenderResources();
  return isInput ? unit_->setInputFormat(format) : unit_->setOutputFormat(format);
}

namespace {
// Lets the unit fetch its input through a plain function pointer; `context` is the `NodeInputs` of
// the render call in progress.
OSStatus pullThroughInputs(void* context, RenderFlags&, const RenderTimestamp&, uint32_t frames, uint32_t bus,
                           AudioBufferList& buffers) {
  return static_cast<const NodeInputs*>(context)->pull(bus, frames, buffers);
}
}  // namespace

OSStatus AudioUnitNode::renderNode(const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                                   const NodeInputs& inputs) {
  RenderFlags flags;
  // The cast only fits the pointer into an untyped context; the callback makes it const again.
  // `inputs` is valid just for this call, so the unit must not keep `pull`.
  PullInput pull{&pullThroughInputs, const_cast<NodeInputs*>(&inputs)};
  return unit_->render(flags, time, frames, output, pull);
}

// Starts the queue with `primeFrames` of silence already held, so that early reads have something
// to take before the device has delivered much.
void InputNode::allocate(uint32_t channels, uint32_t capacityFrames, uint32_t primeFrames) {
  fifo_.assign(channels, std::vector<float>(capacityFrames, 0.0f));
  lead_ = std::min(primeFrames, capacityFrames);
  held_ = lead_;
  shortfall_.store(0, std::memory_order_relaxed);
}

void InputNode::deliver(const float* const* channels, uint32_t frames) noexcept {
  if (fifo_.empty()) return;
  const auto capacity = static_cast<uint32_t>(fifo_[0].size());
  const uint32_t skip = frames > capacity ? frames - capacity : 0;  // only the newest fit
  const uint32_t taken = frames - skip;
  // Makes room by dropping the oldest frames: with capacity 1000 and 900 held, 300 new ones push
  // out 200, leaving 700 + 300. The regions overlap, hence `memmove`.
  if (held_ + taken > capacity) {
    const uint32_t drop = held_ + taken - capacity;
    for (auto& channel : fifo_) std::memmove(channel.data(), channel.data() + drop, size_t(held_ - drop) * sizeof(float));
    held_ -= drop;
  }
  for (size_t c = 0; c < fifo_.size(); ++c) {
    std::memcpy(fifo_[c].data() + held_, channels[c] + skip, size_t(taken) * sizeof(float));
  }
  held_ += taken;
}

OSStatus InputNode::renderNode(const RenderTimestamp&, uint32_t frames, AudioBufferList& output, const NodeInputs&) {
  const uint32_t available = std::min(frames, held_);
  for (uint32_t c = 0; c < output.numberBuffers; ++c) {
    float* out = output.buffers[c].data;
    // Nothing was allocated, as in manual mode, so the node gives silence.
    if (fifo_.empty()) {
      std::memset(out, 0, size_t(frames) * sizeof(float));
      continue;
    }
    const std::vector<float>& from = fifo_[std::min<size_t>(c, fifo_.size() - 1)];
    std::memcpy(out, from.data(), size_t(available) * sizeof(float));
    std::memset(out + available, 0, size_t(frames - available) * sizeof(float));
  }
  // Consumed frames leave the queue only after all outputs are filled, since several output
  // channels may read the same queue channel.
  for (auto& channel : fifo_) std::memmove(channel.data(), channel.data() + available, size_t(held_ - available) * sizeof(float));
  held_ -= available;
  // With 100 frames held and 256 wanted, the output gets 100 samples and 156 zeros, and
  // `shortfall_` grows by 156.
  if (available < frames) {
    shortfall_.fetch_add(frames - available, std::memory_order_relaxed);
    // Running dry means the pulls have caught up with the device; starting ahead again by the
    // lead keeps one gap from turning into a click every few periods.
    for (auto& channel : fifo_) std::memset(channel.data(), 0, size_t(lead_) * sizeof(float));
    held_ = lead_;
  }
  return kNoErr;
}

OSStatus OutputNode::renderNode(const RenderTimestamp&, uint32_t frames, AudioBufferList& output,
                                const NodeInputs& inputs) {
  // Reached only in manual mode, because a live start refuses an unconnected output node.
  if (!inputs.connected(0)) {
    for (uint32_t c = 0; c < output.numberBuffers; ++c) std::memset(output.buffers[c].data, 0, size_t(frames) * sizeof(float));
    return kNoErr;
  }
  return inputs.pull(0, frames, output);
}

}  // namespace ravo::platform
