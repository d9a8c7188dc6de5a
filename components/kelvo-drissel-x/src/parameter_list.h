#pragma once
// The published parameters, in their stable order. Addresses never change between versions, so
// saved states keep working; some lie above 2^32 and one above 2^63 on purpose, as hosts must
// treat addresses as unsigned 64-bit values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvo {

enum class ParamId : uint8_t {
  gateActive,
  gateThreshold,
  preFxActive,
  boostActive,
  boostLevel,
  overdriveActive,
  overdriveDrive,
  tealbreakerActive,
  tealbreakerGain,
  envelopeFilterActive,
  envelopeFilterSensitivity,
  eqCompActive,
  compressorThreshold,
  eqLow,
  eqHigh,
  ampActive,
  ampType,
  heroGain,
  heroBass,
  heroMiddle,
  heroTreble,
  heroMaster,
  heroBright,
  heroMidBoost,
  cleanVolume,
  crunchDrive,
  leadDrive,
  cabActive,
  cabLowCut,
  cabHighCut,
  postFxActive,
  tremoloActive,
  tremoloRate,
  tremoloDepth,
  doublerActive,
  delayActive,
  delayTime,
  delayFeedback,
  delayBlend,
  gravityTankActive,
  springActive,
  springMix,
  springDecay,
  outputGain,
  presetPrevious,
  presetNext,
  presetNumber,
  count
};

inline constexpr size_t kParameterCount = static_cast<size_t>(ParamId::count);

constexpr size_t indexOf(ParamId id) { return static_cast<size_t>(id); }

// Unit codes as hosts have always numbered them.
namespace unit {
inline constexpr uint32_t generic = 0;
inline constexpr uint32_t indexed = 1;
inline constexpr uint32_t boolean = 2;
inline constexpr uint32_t percent = 3;
inline constexpr uint32_t seconds = 4;
inline constexpr uint32_t hertz = 8;
inline constexpr uint32_t decibels = 13;
inline constexpr uint32_t milliseconds = 24;
}  // namespace unit

// Flag bits: every parameter can be read; most can be written.
inline constexpr uint32_t kFlagReadable = 0x40000000u;
inline constexpr uint32_t kFlagWritable = 0x80000000u;

struct ParameterInfo {
  ParamId id;
  std::string_view name;
  uint64_t address;
  float minimum;
  float maximum;
  float defaultValue;
  uint32_t unit;
  bool writable;

  uint32_t flags() const { return kFlagReadable | (writable ? kFlagWritable : 0u); }
};

// Every parameter, in the published order (the order of ParamId).
const std::array<ParameterInfo, kParameterCount>& parameterTable();
const ParameterInfo& infoOf(ParamId id);

// The amp models "Amp Type" selects, by whole number.
inline constexpr int kAmpModelCount = 4;
inline constexpr int kHeadroomHeroModel = 1;

}  // namespace kelvo
