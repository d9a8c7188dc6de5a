#pragma once
// Audio formats, buffers and render statuses shared by audio units and the engine graph.
// Audio is always 32-bit float, non-interleaved: one buffer per channel.
#include <cstdint>
#include <string>
#include <vector>

namespace ravo::platform {

using OSStatus = int32_t;

// Render statuses, with the values hosts and units have always exchanged.
inline constexpr OSStatus kNoErr = 0;
inline constexpr OSStatus kErrCannotDoInCurrentContext = -10863;
inline constexpr OSStatus kErrUninitialized = -10867;
inline constexpr OSStatus kErrFormatNotSupported = -10868;
inline constexpr OSStatus kErrNoConnection = -10876;

inline constexpr uint32_t kMaxChannels = 2;

struct AudioFormat {
  double sampleRate = 48000.0;
  uint32_t channels = 2;
  bool operator==(const AudioFormat&) const = default;
};

// 48 kHz stereo: the one format of both engines.
inline constexpr AudioFormat kStereo48k{48000.0, 2};

struct AudioBuffer {
  float* data = nullptr;
  uint32_t byteSize = 0;
};

// What a render call fills: one buffer per channel. A buffer without data asks the renderer to
// supply memory of its own.
struct AudioBufferList {
  uint32_t numberBuffers = 0;
  AudioBuffer buffers[kMaxChannels];
};

struct RenderTimestamp {
  double sampleTime = 0;  // frames since the engine started
};

// An owning buffer of whole frames, for files, players and offline rendering.
class PcmBuffer {
public:
  PcmBuffer(AudioFormat format, uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return frameCapacity_; }
  uint32_t frameLength() const { return frameLength_; }
  void setFrameLength(uint32_t frames);  // clamped to the capacity

  float* channel(uint32_t index) { return channels_[index].data(); }
  const float* channel(uint32_t index) const { return channels_[index].data(); }

  // A buffer list over the first `frames` frames of this buffer.
  AudioBufferList bufferList(uint32_t frames);

private:
  AudioFormat format_;
  uint32_t frameCapacity_;
  uint32_t frameLength_ = 0;
  std::vector<std::vector<float>> channels_;
};

}  // namespace ravo::platform
