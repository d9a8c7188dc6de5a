/*
 * Stores samples as one zero-filled vector per channel, sized once to the capacity, and lends that
 * memory out as a buffer list.
 */
#include "ravo/platform/audio_format.h"

#include <algorithm>

namespace ravo::platform {

PcmBuffer::PcmBuffer(AudioFormat format, uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity), channels_(format.channels, std::vector<float>(frameCapacity)) {}

void PcmBuffer::setFrameLength(uint32_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

// The list points into this buffer and must not outlive it; 256 frames give a `byteSize` of 1024.
AudioBufferList PcmBuffer::bufferList(uint32_t frames) {
  AudioBufferList list;
  frames = std::min(frames, frameCapacity_);
  list.numberBuffers = std::min<uint32_t>(format_.channels, kMaxChannels);
  for (uint32_t c = 0; c < list.numberBuffers; ++c) {
    list.buffers[c].data = channels_[c].data();
    list.buffers[c].byteSize = frames * static_cast<uint32_t>(sizeof(float));
  }
  return list;
}

}  // namespace ravo::platform
