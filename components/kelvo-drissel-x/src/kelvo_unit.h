#pragma once
// The Kelvo Drissel X audio unit: stereo in and out at 48 kHz, the amp chain, the published
// parameters with their late-arriving writes, and the full state.
#include "late_parameter.h"
#include "parameter_store.h"
#include "signal_chain.h"
#include "variant.h"

#include "ravo/platform/audio_unit.h"

#include <chrono>
#include <memory>
#include <vector>

#ifndef KELVO_WRITE_DELAY_MICROSECONDS
#define KELVO_WRITE_DELAY_MICROSECONDS 3000
#endif

namespace kelvo {

inline constexpr const char* kComponentName = "Kelvo Drissel X";
// How long a written value takes to become readable; hosts allow far more, but not 10 ms.
inline constexpr std::chrono::microseconds kWriteDelay{KELVO_WRITE_DELAY_MICROSECONDS};
static_assert(kWriteDelay < std::chrono::milliseconds(10), "writes must become readable within 10 ms");

// Live hosts render at most 4,096 frames per call; this leaves room to spare.
inline constexpr uint32_t kMaximumBlock = 16384;

inline constexpr const char* kFormatMessage = "Kelvo Drissel X supports stereo 48 kHz audio only.";
inline constexpr const char* kBlockSizeMessage = "Kelvo Drissel X cannot render blocks of this size.";

class KelvoUnit final : public ravo::platform::AudioUnit {
public:
  explicit KelvoUnit(const Variant& variant);

  std::optional<std::string> setInputFormat(const ravo::platform::AudioFormat& format) override;
  std::optional<std::string> setOutputFormat(const ravo::platform::AudioFormat& format) override;
  std::optional<std::string> allocateRenderResources() override;
  void deallocateRenderResources() override;
  ravo::platform::OSStatus render(ravo::platform::RenderFlags& flags, const ravo::platform::RenderTimestamp& time,
                                  uint32_t frames, ravo::platform::AudioBufferList& output,
                                  const ravo::platform::PullInput& pull) override;
  void reset() override;

  const std::vector<ravo::platform::Parameter*>* parameterTree() const override;
  ravo::platform::plist::Dictionary fullState() const override;
  std::optional<ravo::platform::plist::Dictionary> fullStateForDocument() const override;
  std::optional<std::string> setFullState(const ravo::platform::plist::Dictionary& state) override;

private:
  LateParameter* findByAddress(uint64_t address) const;

  Variant variant_;
  ParameterStore store_;
  std::vector<std::unique_ptr<LateParameter>> parameters_;  // published order, omitted ones left out
  std::vector<ravo::platform::Parameter*> tree_;
  SignalChain chain_;
  std::vector<float> ownOutput_[2];
};

}  // namespace kelvo
