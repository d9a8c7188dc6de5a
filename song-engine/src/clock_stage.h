#pragma once
// The song engine's own audio unit: a stereo pass-through that lets the kernel work on the audio
// at a fixed point of the processing graph. Its role says which point (input, tone slot n,
// post-tone, final).
#include "rv_kernel.h"

#include "ravo/four_char_code.h"
#include "ravo/platform/audio_unit.h"
#include "ravo/platform/component_registry.h"

namespace ravo::song {

inline constexpr platform::ComponentDescription stageDescription{code("aufx"), code("RvFd"), code("Ravo"), 0, 0};
inline constexpr const char* kClockStageName = "Ravo:Clock Stage";
inline constexpr uint32_t kClockStageVersion = 1;
inline constexpr uint32_t kStageCapacity = 4096;

inline constexpr const char* kStageFormatMessage = "Song graph requires stereo 48 kHz.";
inline constexpr const char* kStageCapacityMessage = "Audio block exceeds preallocated capacity.";

// What the render callback works with, owned apart from the unit so rendering never needs the
// unit itself. Kernel and role are set before the engine starts and not changed while it runs.
struct StageContext {
  rv_kernel* kernel = nullptr;
  int32_t role = 0;
  platform::PcmBuffer storage{platform::kStereo48k, kStageCapacity};
};

class ClockStage : public platform::AudioUnit {
public:
  ClockStage();

  rv_kernel* kernel() const { return context_.kernel; }
  void setKernel(rv_kernel* kernel) { context_.kernel = kernel; }
  int32_t role() const { return context_.role; }
  void setRole(int32_t role) { context_.role = role; }

  std::optional<std::string> allocateRenderResources() override;
  platform::OSStatus render(platform::RenderFlags& flags, const platform::RenderTimestamp& time, uint32_t frames,
                            platform::AudioBufferList& output, const platform::PullInput& pull) override;

private:
  StageContext context_;
};

// Makes ClockStage available under stageDescription, once per process.
void registerClockStage(platform::ComponentRegistry& registry);

}  // namespace ravo::song
