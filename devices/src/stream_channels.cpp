// streamChannels: the channel count of one scope, from the device's buffer list.
#include "stream_channels.h"

#include <algorithm>
#include <memory>
#include <new>

namespace ravo::devices {
namespace {

using namespace platform;

// A buffer list must hold at least one buffer to describe any channel; anything smaller counts
// as no channels rather than a read of a block that cannot hold one.
constexpr uint32_t kSmallestConfigurationBytes = streamConfigurationBytes(1);

struct AlignedRelease {
  void operator()(std::byte* block) const {
    ::operator delete(block, std::align_val_t{kStreamConfigurationAlignment});
  }
};
using AlignedBlock = std::unique_ptr<std::byte, AlignedRelease>;

}  // namespace

uint32_t streamChannels(const AudioHardware& hardware, AudioObjectId device, AudioScope scope) {
  uint32_t byteSize = 0;
  if (hardware.streamConfigurationByteSize(device, scope, byteSize) != kNoErr) return 0;
  if (byteSize < kSmallestConfigurationBytes) return 0;
  // Released on every path by the unique pointer.
  AlignedBlock block(static_cast<std::byte*>(::operator new(byteSize, std::align_val_t{kStreamConfigurationAlignment})));
  uint32_t filled = byteSize;
  if (hardware.streamConfiguration(device, scope, filled, block.get()) != kNoErr) return 0;
  // Trust the buffer count only as far as the filled bytes reach: a driver that claims more
  // buffers than it wrote must not make us read past the block.
  filled = std::min(filled, byteSize);
  if (filled < kStreamConfigurationHeadBytes) return 0;
  const uint32_t fitting = (filled - kStreamConfigurationHeadBytes) / kStreamBufferBytes;
  const uint32_t buffers = std::min(readStreamConfigurationField(block.get(), kStreamBufferCountOffset), fitting);
  uint32_t channels = 0;
  for (uint32_t i = 0; i < buffers; ++i) channels += readStreamConfigurationField(block.get(), streamBufferChannelsOffset(i));
  return channels;
}

}  // namespace ravo::devices
