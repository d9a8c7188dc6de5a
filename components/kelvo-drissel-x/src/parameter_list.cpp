/*
 * Holds the fixed table that describes each parameter, and proves its consistency while compiling.
 * Rows sit at the index of their ParamId, so a lookup is plain array access without a search. The
 * constructor of KelvoUnit walks the same table to create and publish the parameters, which makes
 * row order the order hosts see. A new parameter therefore needs an enumerator and a row at the
 * same position.
 */
#include "parameter_list.h"

namespace kelvo {

namespace {
using P = ParamId;
// Ends up in flags() as the writable bit beside the readable one, and lets LateParameter accept
// host writes.
constexpr bool W = true;   // the host may write it
// Blocks setValue() but not arrive(), so the plug-in itself can still change such a parameter, as
// the preset steppers and a restored state do.
constexpr bool RO = false; // reported only

// Addresses group the sections: small numbers for the pedal board, 0x1'xxxx'xxxx for the amps,
// 0x2... cabinet, 0x3... post effects, 0x4... reverb, then output and the preset controls at the
// top of the range.
constexpr std::array<ParameterInfo, kParameterCount> kTable{{
    {P::gateActive, "Gate Active", 1001, 0, 1, 1, unit::boolean, W},
    {P::gateThreshold, "Gate Threshold", 1002, -96, 0, -65, unit::decibels, W},
    {P::preFxActive, "Pre FX Section Active", 2000, 0, 1, 1, unit::boolean, W},
    {P::boostActive, "Justa Boost Active", 2101, 0, 1, 0, unit::boolean, W},
    {P::boostLevel, "Justa Boost Level", 2102, 0, 18, 6, unit::decibels, W},
    {P::overdriveActive, "Halfman OD Active", 2201, 0, 1, 0, unit::boolean, W},
    {P::overdriveDrive, "Halfman OD Drive", 2202, 0, 1, 0.5f, unit::generic, W},
    {P::tealbreakerActive, "Tealbreaker Active", 2301, 0, 1, 0, unit::boolean, W},
    {P::tealbreakerGain, "Tealbreaker Gain", 2302, 0, 1, 0.4f, unit::generic, W},
    {P::envelopeFilterActive, "Antelope Filter Active", 2401, 0, 1, 0, unit::boolean, W},
    {P::envelopeFilterSensitivity, "Antelope Filter Sensitivity", 2402, 0, 1, 0.5f, unit::generic, W},
    {P::eqCompActive, "EQ & Comp Section Active", 3000, 0, 1, 1, unit::boolean, W},
    {P::compressorThreshold, "Compressor Threshold", 3001, -48, 0, -18, unit::decibels, W},
    {P::eqLow, "EQ Low", 3002, -12, 12, 0, unit::decibels, W},
    {P::eqHigh, "EQ High", 3003, -12, 12, 0, unit::decibels, W},
    {P::ampActive, "Amp Section Active", 0x1'0000'0000, 0, 1, 1, unit::boolean, W},
    {P::ampType, "Amp Type", 0x1'0000'0001, 0, 3, kHeadroomHeroModel, unit::indexed, W},
    {P::heroGain, "Headroom Hero Gain", 0x1'0000'1001, 0, 1, 0.5f, unit::generic, W},
    {P::heroBass, "Headroom Hero Bass", 0x1'0000'1002, 0, 1, 0.5f, unit::generic, W},
    {P::heroMiddle, "Headroom Hero Middle", 0x1'0000'1003, 0, 1, 0.5f, unit::generic, W},
    {P::heroTreble, "Headroom Hero Treble", 0x1'0000'1004, 0, 1, 0.5f, unit::generic, W},
    {P::heroMaster, "Headroom Hero Master", 0x1'0000'1005, 0, 1, 0.6f, unit::generic, W},
    {P::heroBright, "Headroom Hero Bright", 0x1'0000'1006, 0, 1, 0, unit::boolean, W},
    {P::heroMidBoost, "Headroom Hero Mid Boost", 0x1'0000'1007, 0, 1, 0, unit::boolean, W},
    // The other amps' single controls come after Headroom Hero's, although the clean amp's
    // address is lower: published order and address order differ.
    {P::cleanVolume, "Velvet Clean Volume", 0x1'0000'0801, 0, 1, 0.4f, unit::generic, W},
    {P::crunchDrive, "Crunch Carton Drive", 0x1'0000'1801, 0, 1, 0.5f, unit::generic, W},
    {P::leadDrive, "Hornet Lead Drive", 0x1'0000'2001, 0, 1, 0.6f, unit::generic, W},
    {P::cabActive, "Cab Section Active", 0x2'0000'0000, 0, 1, 1, unit::boolean, W},
    {P::cabLowCut, "Cab Low Cut", 0x2'0000'0001, 40, 200, 80, unit::hertz, W},
    {P::cabHighCut, "Cab High Cut", 0x2'0000'0002, 2000, 12000, 5500, unit::hertz, W},
    {P::postFxActive, "Post FX Section Active", 0x3'0000'0000, 0, 1, 1, unit::boolean, W},
    {P::tremoloActive, "Harmonic Tremolo Active", 0x3'0000'0001, 0, 1, 0, unit::boolean, W},
    {P::tremoloRate, "Harmonic Tremolo Rate", 0x3'0000'0002, 0.5f, 12, 4, unit::hertz, W},
    {P::tremoloDepth, "Harmonic Tremolo Depth", 0x3'0000'0003, 0, 100, 50, unit::percent, W},
    {P::doublerActive, "Doubler Active", 0x3'0000'0004, 0, 1, 0, unit::boolean, W},
    {P::delayActive, "Millipede Delay Active", 0x3'0000'0100, 0, 1, 1, unit::boolean, W},
    {P::delayTime, "Millipede Delay Time", 0x3'0000'0101, 20, 1500, 380, unit::milliseconds, W},
    {P::delayFeedback, "Millipede Delay Feedback", 0x3'0000'0102, 0, 95, 35, unit::percent, W},
    {P::delayBlend, "Millipede Delay Blend", 0x3'0000'0103, 0, 1, 0.2f, unit::generic, W},
    {P::gravityTankActive, "Gravity Tank Section Active", 0x4'0000'0000, 0, 1, 1, unit::boolean, W},
    {P::springActive, "Spring Reverb Active", 0x4'0000'0001, 0, 1, 1, unit::boolean, W},
    {P::springMix, "Spring Reverb Mix", 0x4'0000'0002, 0, 1, 0.25f, unit::generic, W},
    {P::springDecay, "Spring Reverb Decay", 0x4'0000'0003, 0.3f, 6, 2, unit::seconds, W},
    {P::outputGain, "Output Gain", 0x8000'0000'0000'0010, -24, 12, 0, unit::decibels, W},
    {P::presetPrevious, "Preset Previous", 0xFFFF'FFFF'0000'0001, 0, 1, 0, unit::boolean, W},
    {P::presetNext, "Preset Next", 0xFFFF'FFFF'0000'0002, 0, 1, 0, unit::boolean, W},
    {P::presetNumber, "Preset Number", 0xFFFF'FFFF'0000'0003, 0, 127, 0, unit::indexed, RO},
}};

// Runs inside the static_assert below, so a bad row stops the build and costs nothing at run time.
constexpr bool wellFormed() {
  for (size_t i = 0; i < kTable.size(); ++i) {
    const ParameterInfo& s = kTable[i];
    // infoOf() depends on this: with two rows swapped, it would return the description of another
    // parameter. A forgotten row is caught too, because the array fills its end with zeroed
    // entries, whose id 0 does not match their index.
    if (indexOf(s.id) != i) return false;
    // Gate Threshold passes with -96 <= -65 <= 0. Stated as a negated condition, the test also
    // rejects a NaN. The order of the bounds matters later, because arrive() hands them to
    // std::clamp, which requires minimum <= maximum.
    if (!(s.minimum <= s.defaultValue && s.defaultValue <= s.maximum)) return false;
    // Starting at i + 1 compares each pair once and never a row with itself.
    for (size_t j = i + 1; j < kTable.size(); ++j) {
      // Restoring a state takes the first parameter whose address matches, so a duplicate address
      // would hide the later row. Variants pick parameters by name, so a duplicate name would make
      // one entry affect two parameters.
      if (kTable[j].address == s.address || kTable[j].name == s.name) return false;
    }
  }
  return true;
}
static_assert(wellFormed(), "parameters must follow ParamId order, with unique names and addresses");
}  // namespace

// Returns a reference to constant data that lives as long as the loaded component, so callers may
// keep references to its rows.
const std::array<ParameterInfo, kParameterCount>& parameterTable() { return kTable; }

// There is no range check: ParamId::count is not a parameter, and its index, 47, lies one past the
// last row.
const ParameterInfo& infoOf(ParamId id) { return kTable[indexOf(id)]; }

}  // namespace kelvo
