/*
 * Places the kernel in the audio graph: each render pulls the upstream audio into the output
 * buffers, then hands those same buffers to the kernel with the stage's role and sample time. The
 * kernel must be set before rendering, or the render returns an error. Allocation refuses other
 * formats and oversized blocks up front.
 */
#include "clock_stage.h"

namespace ravo::song {

using namespace platform;

namespace {
OSStatus renderStage(StageContext& context, RenderFlags& flags, const RenderTimestamp& time, uint32_t frames,
                     AudioBufferList& output, const PullInput& pull) {
  if (context.kernel == nullptr || !pull || frames > context.storage.frameCapacity()) return kErrUninitialized;
  if (output.numberBuffers != 2) return kErrFormatNotSupported;
  for (uint32_t c = 0; c < 2; ++c) {
    // A host may pass null buffers; the stage then lends its preallocated storage, so nothing is
    // allocated while rendering.
    if (output.buffers[c].data == nullptr) output.buffers[c].data = context.storage.channel(c);
    output.buffers[c].byteSize = frames * static_cast<uint32_t>(sizeof(float));
  }
  OSStatus status = pull(flags, time, frames, 0, output);
  if (status != kNoErr) return status;
  // The pull receives the buffer list itself and could change its pointers, so they are checked
  // again before the kernel uses them.
  if (output.buffers[0].data == nullptr || output.buffers[1].data == nullptr) return kErrNoConnection;
  rv_process(context.kernel, context.role, frames, output.buffers[0].data, output.buffers[1].data, time.sampleTime);
  return kNoErr;
}
}  // namespace

ClockStage::ClockStage() : AudioUnit(stageDescription, kClockStageName, kClockStageVersion) {}

std::optional<std::string> ClockStage::allocateRenderResources() {
  const AudioFormat& in = inputFormat();
  const AudioFormat& out = outputFormat();
  if (in.channels != 2 || out.channels != 2 || in.sampleRate != 48000.0 || out.sampleRate != 48000.0) {
    return kStageFormatMessage;
  }
  if (maximumFramesToRender() > kStageCapacity) return kStageCapacityMessage;
  return AudioUnit::allocateRenderResources();
}

OSStatus ClockStage::render(RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                            const PullInput& pull) {
  return renderStage(context_, flags, time, frames, output, pull);
}

void registerClockStage(ComponentRegistry& registry) {
  registry.registerSubclass([] { return std::make_unique<ClockStage>(); }, stageDescription, kClockStageName,
                            kClockStageVersion);
}

}  // namespace ravo::song
