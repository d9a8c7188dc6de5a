/*
 * Renders an audio graph as a flat list of steps, each calling its node and leaving the result in
 * the memory `out` points at. A node fetches its inputs through NodeInputs, which reads either the
 * `out` of an earlier step or a converter. A converter owns a step list of its own at another rate
 * and runs it on demand, so rendering nests through `renderSteps`. Steps must therefore stand
 * after the ones they read, and a converter needs its last step set before it can produce.
 */
#include "render_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ravo::platform {

namespace {
// Copies `frames` frames from `channels` source channels into `into`, duplicating mono onto
// both channels or averaging stereo into mono.
void copyChannels(const float* const* source, uint32_t channels, uint32_t frames, AudioBufferList& into) {
  const size_t bytes = size_t(frames) * sizeof(float);
  for (uint32_t c = 0; c < into.numberBuffers; ++c) {
    float* out = into.buffers[c].data;
    into.buffers[c].byteSize = static_cast<uint32_t>(bytes);
    if (channels == into.numberBuffers || channels == 1) {
      const float* from = source[channels == 1 ? 0 : c];
      if (from != out) std::memcpy(out, from, bytes);  // an in-place chain already holds it
    } else {  // stereo into mono
      // Halving keeps the sum of two full-scale channels in range: 1.0 and 0.5 give 0.75.
      for (uint32_t i = 0; i < frames; ++i) out[i] = 0.5f * (source[0][i] + source[1][i]);
    }
  }
}
}  // namespace

bool NodeInputs::connected(uint32_t bus) const {
  return bus < step_.inputs.size() && (step_.inputs[bus].source || step_.inputs[bus].converter);
}

// Hands out pointers without copying. With a converter, each call renders and consumes another
// `frames` frames, so a second call for the same bus in one render would move its upstream ahead.
OSStatus NodeInputs::view(uint32_t bus, uint32_t frames, const float* channels[kMaxChannels],
                          uint32_t& channelCount) const {
  if (!connected(bus)) return kErrNoConnection;
  const InputLink& link = step_.inputs[bus];
  if (link.converter) {
    OSStatus status = link.converter->produce(frames);
    if (status != kNoErr) return status;
    channelCount = link.converter->channels();
    for (uint32_t c = 0; c < channelCount; ++c) channels[c] = link.converter->output().channel(c);
  } else {
    channelCount = link.source->channels();
    for (uint32_t c = 0; c < channelCount; ++c) channels[c] = link.source->out[c];
  }
  // A mono input fills both pointers, so a reader of two channels needs no special case;
  // `channelCount` still says 1.
  if (channelCount == 1) channels[1] = channels[0];
  return kNoErr;
}

OSStatus NodeInputs::pull(uint32_t bus, uint32_t frames, AudioBufferList& into) const {
  if (into.numberBuffers == 0 || into.numberBuffers > kMaxChannels || frames > step_.scratch.frameCapacity()) {
    return kErrFormatNotSupported;
  }
  const float* channels[kMaxChannels] = {};
  uint32_t count = 0;
  OSStatus status = view(bus, frames, channels, count);
  if (status != kNoErr) return status;
  auto& scratch = const_cast<PcmBuffer&>(step_.scratch);
  for (uint32_t c = 0; c < into.numberBuffers; ++c) {
    // Buffers without memory get the step's scratch. There is one scratch per step, not per bus,
    // so a second bus pulled this way overwrites the first.
    if (into.buffers[c].data == nullptr) into.buffers[c].data = scratch.channel(c);
  }
  copyChannels(channels, count, frames, into);
  return kNoErr;
}

OSStatus RenderStep::render(const RenderTimestamp& time, uint32_t frames) {
  AudioBufferList list;
  list.numberBuffers = channels();
  for (uint32_t c = 0; c < list.numberBuffers; ++c) {
    list.buffers[c].data = out[c];
    list.buffers[c].byteSize = frames * static_cast<uint32_t>(sizeof(float));
  }
  OSStatus status = node->renderNode(time, frames, list, NodeInputs(*this));
  if (status != kNoErr) return status;
  // A node may answer with memory of its own; `out` is what later steps read.
  for (uint32_t c = 0; c < list.numberBuffers; ++c) {
    if (list.buffers[c].data != out[c]) {
      if (list.buffers[c].data == nullptr) return kErrNoConnection;
      std::memcpy(out[c], list.buffers[c].data, size_t(frames) * sizeof(float));
    }
  }
  return kNoErr;
}

OSStatus renderSteps(const StepList& steps, const RenderTimestamp& time, uint32_t frames) {
  for (const auto& step : steps) {
    OSStatus status = step->render(time, frames);
    if (status != kNoErr) return status;
  }
  return kNoErr;
}

OSStatus RateConverter::renderUpstream(uint32_t frames) {
  if (!last_) return kErrUninitialized;
  const OSStatus status = renderSteps(steps_, RenderTimestamp{time_}, frames);
  // Time moves on even when a step failed, so the next render starts at the following position
  // instead of repeating this one.
  time_ += frames;
  return status;
}

// From 44100 to 48000 Hz, 256 frames make 278.6, rounded up to 279, plus 16 is room for 295. The
// FIFO adds that to `maximumFrames`, so a full chunk fits whenever fewer frames than requested are
// waiting. The initialisers use earlier members, so their declaration order matters.
ChunkedRateConverter::ChunkedRateConverter(double inputRate, double outputRate, uint32_t channels,
                                           uint32_t maximumFrames)
    : RateConverter(inputRate, outputRate, channels, maximumFrames),
      chunk_(256),
      interleavedIn_(size_t(chunk_) * channels),
      // Output of one chunk, with room for the resampler's own rounding.
      interleavedOut_((size_t(std::ceil(chunk_ * outputRate / inputRate)) + 16) * channels),
      fifo_(AudioFormat{outputRate, channels}, maximumFrames + static_cast<uint32_t>(interleavedOut_.size() / channels)) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(inputRate, outputRate, channels, &error, &io, &quality, nullptr);
  if (error) error_ = error;
}

ChunkedRateConverter::~ChunkedRateConverter() {
  if (soxr_) soxr_delete(soxr_);
}

// Filter history, waiting frames and the upstream clock go together; keeping one would mix old
// audio or time into the new start.
void ChunkedRateConverter::reset() {
  if (soxr_) soxr_clear(soxr_);
  fifoFrames_ = 0;
  time_ = 0;
}

OSStatus ChunkedRateConverter::produce(uint32_t frames) {
  if (!soxr_ || !last_) return kErrUninitialized;
  // The loop runs as often as needed: not at all when enough frames are left over, several times
  // while the resampler's filter is still filling and returns little.
  while (fifoFrames_ < frames) {
    if (OSStatus status = renderUpstream(chunk_); status != kNoErr) return status;
    for (uint32_t i = 0; i < chunk_; ++i) {
      for (uint32_t c = 0; c < channels_; ++c) interleavedIn_[size_t(i) * channels_ + c] = upstream(c)[i];
    }
    size_t used = 0, made = 0;
    const size_t room = std::min<size_t>(interleavedOut_.size() / channels_, fifo_.frameCapacity() - fifoFrames_);
    soxr_process(soxr_, interleavedIn_.data(), chunk_, &used, interleavedOut_.data(), room, &made);
    for (size_t i = 0; i < made; ++i) {
      for (uint32_t c = 0; c < channels_; ++c) fifo_.channel(c)[fifoFrames_ + i] = interleavedOut_[i * channels_ + c];
    }
    fifoFrames_ += static_cast<uint32_t>(made);
  }
  for (uint32_t c = 0; c < channels_; ++c) {
    std::memcpy(output_.channel(c), fifo_.channel(c), size_t(frames) * sizeof(float));
    // The ranges can overlap, hence memmove: with 600 frames waiting and 512 taken, the last 88
    // move to the front for the next call.
    std::memmove(fifo_.channel(c), fifo_.channel(c) + frames, size_t(fifoFrames_ - frames) * sizeof(float));
  }
  fifoFrames_ -= frames;
  return kNoErr;
}

}  // namespace ravo::platform
