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
      std::memcpy(out, source[channels == 1 ? 0 : c], bytes);
    } else {  // stereo into mono
      for (uint32_t i = 0; i < frames; ++i) out[i] = 0.5f * (source[0][i] + source[1][i]);
    }
  }
}
}  // namespace

bool NodeInputs::connected(uint32_t bus) const {
  return bus < step_.inputs.size() && (step_.inputs[bus].source || step_.inputs[bus].converter);
}

OSStatus NodeInputs::pull(uint32_t bus, uint32_t frames, AudioBufferList& into) const {
  if (!connected(bus)) return kErrNoConnection;
  if (into.numberBuffers == 0 || into.numberBuffers > kMaxChannels || frames > step_.scratch.frameCapacity()) {
    return kErrFormatNotSupported;
  }
  const InputLink& link = step_.inputs[bus];
  const PcmBuffer* source = nullptr;
  if (link.converter) {
    OSStatus status = link.converter->produce(frames);
    if (status != kNoErr) return status;
    source = &link.converter->output();
  } else {
    source = &link.source->output;
  }
  auto& scratch = const_cast<PcmBuffer&>(step_.scratch);
  for (uint32_t c = 0; c < into.numberBuffers; ++c) {
    if (into.buffers[c].data == nullptr) into.buffers[c].data = scratch.channel(c);
  }
  const float* channels[kMaxChannels] = {source->channel(0),
                                         source->format().channels > 1 ? source->channel(1) : source->channel(0)};
  copyChannels(channels, source->format().channels, frames, into);
  return kNoErr;
}

OSStatus RenderStep::render(const RenderTimestamp& time, uint32_t frames) {
  AudioBufferList list = output.bufferList(frames);
  OSStatus status = node->renderNode(time, frames, list, NodeInputs(*this));
  if (status != kNoErr) return status;
  // A node may answer with memory of its own; the step's output is what later steps read.
  for (uint32_t c = 0; c < list.numberBuffers; ++c) {
    if (list.buffers[c].data != output.channel(c)) {
      if (list.buffers[c].data == nullptr) return kErrNoConnection;
      std::memcpy(output.channel(c), list.buffers[c].data, size_t(frames) * sizeof(float));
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

RateConverter::RateConverter(double inputRate, double outputRate, uint32_t channels, uint32_t maximumFrames)
    : channels_(channels),
      chunk_(256),
      interleavedIn_(size_t(chunk_) * channels),
      // Output of one chunk, with room for the resampler's own rounding.
      interleavedOut_((size_t(std::ceil(chunk_ * outputRate / inputRate)) + 16) * channels),
      fifo_(AudioFormat{outputRate, channels}, maximumFrames + static_cast<uint32_t>(interleavedOut_.size() / channels)),
      output_(AudioFormat{outputRate, channels}, maximumFrames) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(inputRate, outputRate, channels, &error, &io, &quality, nullptr);
  if (error) error_ = error;
}

RateConverter::~RateConverter() {
  if (soxr_) soxr_delete(soxr_);
}

void RateConverter::reset() {
  if (soxr_) soxr_clear(soxr_);
  fifoFrames_ = 0;
  time_ = 0;
}

OSStatus RateConverter::produce(uint32_t frames) {
  if (!soxr_ || !last_) return kErrUninitialized;
  while (fifoFrames_ < frames) {
    OSStatus status = renderSteps(steps_, RenderTimestamp{time_}, chunk_);
    if (status != kNoErr) return status;
    time_ += chunk_;
    const PcmBuffer& in = last_->output;
    const uint32_t inChannels = in.format().channels;
    for (uint32_t i = 0; i < chunk_; ++i) {
      for (uint32_t c = 0; c < channels_; ++c) {
        interleavedIn_[size_t(i) * channels_ + c] = in.channel(std::min(c, inChannels - 1))[i];
      }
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
    std::memmove(fifo_.channel(c), fifo_.channel(c) + frames, size_t(fifoFrames_ - frames) * sizeof(float));
  }
  fifoFrames_ -= frames;
  return kNoErr;
}

}  // namespace ravo::platform
