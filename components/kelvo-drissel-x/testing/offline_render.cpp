/*
 * Feeds a prepared stereo signal through an audio unit block by block. The constructor prepares
 * the unit, and `processInto` then calls `render`, handing it a callback through which the unit
 * pulls the matching stretch of input. The read position lives for one call, while the sample time
 * runs on across calls, so successive calls form one continuous timeline.
 */
#include "offline_render.h"

#include <algorithm>
#include <cstring>

namespace kelvo::testing {

using namespace ravo::platform;

namespace {
struct Source {
  const Stereo* input;
  size_t position;
};

OSStatus pullFromSource(void* context, RenderFlags&, const RenderTimestamp&, uint32_t frames, uint32_t,
                        AudioBufferList& buffers) {
  auto* source = static_cast<Source*>(context);
  // `position` only moves after a block has rendered, so a pull always starts at the current
  // block's first frame.
  const float* channels[2] = {source->input->left.data() + source->position,
                              source->input->right.data() + source->position};
  for (uint32_t c = 0; c < buffers.numberBuffers; ++c) {
    if (buffers.buffers[c].data == nullptr) return kErrNoConnection;  // this source has no memory to lend
    std::memcpy(buffers.buffers[c].data, channels[c], frames * sizeof(float));
    buffers.buffers[c].byteSize = static_cast<uint32_t>(frames * sizeof(float));
  }
  return kNoErr;
}
}  // namespace

Stereo Stereo::both(std::vector<float> mono) {
  Stereo s;
  s.left = mono;
  s.right = std::move(mono);
  return s;
}

OfflineRender::OfflineRender(AudioUnit& unit, uint32_t blockSize) : unit_(unit), blockSize_(blockSize) {
  // Each step runs only if the one before succeeded, and the first failure is the one kept. The
  // block size is set before allocation so that the unit can size its memory for it.
  if (auto e = unit.setInputFormat(kStereo48k)) {
    error_ = *e;
  } else if (auto f = unit.setOutputFormat(kStereo48k)) {
    error_ = *f;
  } else {
    unit.setMaximumFramesToRender(blockSize);
    if (auto g = unit.allocateRenderResources()) error_ = *g;
  }
}

Stereo OfflineRender::process(const Stereo& input, bool unitMemory) {
  Stereo output(input.frames());
  processInto(input, output, unitMemory);
  return output;
}

void OfflineRender::processInto(const Stereo& input, Stereo& output, bool unitMemory) {
  Source source{&input, 0};
  const PullInput pull{&pullFromSource, &source};
  while (source.position < input.frames()) {
    // 1200 frames in blocks of 512 render as 512, 512 and 176.
    const auto frames = static_cast<uint32_t>(std::min<size_t>(blockSize_, input.frames() - source.position));
    AudioBufferList list;
    list.numberBuffers = 2;
    // Pointing the list into `output` lets the unit write the result in place. Otherwise the list
    // gets no memory from here, and the samples are copied from the pointers it holds after the
    // render.
    if (!unitMemory) {
      list.buffers[0] = {output.left.data() + source.position, frames * 4u};
      list.buffers[1] = {output.right.data() + source.position, frames * 4u};
    }
    RenderFlags flags;
    status_ = unit_.render(flags, RenderTimestamp{sampleTime_}, frames, list, pull);
    // A failed block ends the run: the rest of `output` keeps what it held, which is silence when
    // called through `process`.
    if (status_ != kNoErr) return;
    if (unitMemory) {
      std::memcpy(output.left.data() + source.position, list.buffers[0].data, frames * sizeof(float));
      std::memcpy(output.right.data() + source.position, list.buffers[1].data, frames * sizeof(float));
    }
    source.position += frames;
    sampleTime_ += frames;
  }
}

}  // namespace kelvo::testing
