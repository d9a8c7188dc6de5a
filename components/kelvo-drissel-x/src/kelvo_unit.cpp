/*
 * Connects the host's calls to the parameter store, the published parameters and the signal chain.
 * The constructor builds the parameters on the one store that the chain also receives, so a write
 * through a parameter needs no further hand-over to the audio side. Rendering requires allocated
 * resources, pulls the input, and then runs the chain in place. Saving and restoring state goes
 * through the published parameters, and the variant decides which of these features a build shows.
 */
#include "kelvo_unit.h"

#include "denormal_guard.h"
#include "state_codec.h"

#include "ravo/four_char_code.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvo {

using namespace ravo::platform;

namespace {
bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

// Members are initialised in declaration order, so store_ exists before chain_ receives it, and is
// destroyed after it.
KelvoUnit::KelvoUnit(const Variant& variant)
    : AudioUnit(ComponentDescription{ravo::code("aumf"), ravo::code("NKDX"), ravo::code("NDSP"), 0, 0}, kComponentName,
                variant.version),
      variant_(variant),
      chain_(store_) {
  // The preset steppers act on the preset number, which is published after them: make the
  // plain parameters first, then the steppers, then publish all in order.
  std::array<std::unique_ptr<LateParameter>, kParameterCount> made;
  for (const ParameterInfo& info : parameterTable()) {
    if (info.id == ParamId::presetPrevious || info.id == ParamId::presetNext) continue;
    made[indexOf(info.id)] =
        std::make_unique<LateParameter>(info, store_, kWriteDelay, listed(variant_.writesIgnored, info.name));
  }
  for (ParamId id : {ParamId::presetPrevious, ParamId::presetNext}) {
    const ParameterInfo& info = infoOf(id);
    // The stepper keeps a reference to the preset number object. Moving its unique_ptr into
    // parameters_ later leaves the object where it is, so the reference stays valid.
    made[indexOf(id)] = std::make_unique<PresetStepParameter>(info, store_, kWriteDelay,
                                                              listed(variant_.writesIgnored, info.name),
                                                              *made[indexOf(ParamId::presetNumber)],
                                                              id == ParamId::presetNext ? 1 : -1);
  }
  for (const ParameterInfo& info : parameterTable()) {
    if (listed(variant_.omitted, info.name)) continue;
    // Take the raw pointer before the move, which empties the slot. The loop below relies on those
    // empty slots to find the parameters that were left out.
    tree_.push_back(made[indexOf(info.id)].get());
    parameters_.push_back(std::move(made[indexOf(info.id)]));
  }
  // The steppers hold on to the preset number even in a build that leaves it unpublished.
  for (auto& leftover : made) {
    if (leftover) parameters_.push_back(std::move(leftover));
  }
  chain_.reset();
}

std::optional<std::string> KelvoUnit::setInputFormat(const AudioFormat& format) {
  if (format != kStereo48k) return kFormatMessage;
  return AudioUnit::setInputFormat(format);
}

std::optional<std::string> KelvoUnit::setOutputFormat(const AudioFormat& format) {
  if (format != kStereo48k) return kFormatMessage;
  return AudioUnit::setOutputFormat(format);
}

std::optional<std::string> KelvoUnit::allocateRenderResources() {
  const uint32_t frames = maximumFramesToRender();
  // Refuses empty blocks and blocks above 16,384 frames before any memory is sized. render()
  // checks its frame count against the same maximum, so a block it accepts fits in ownOutput_.
  if (frames == 0 || frames > kMaximumBlock) return kBlockSizeMessage;
  for (auto& channel : ownOutput_) channel.assign(frames, 0.0f);
  chain_.allocate();
  return AudioUnit::allocateRenderResources();
}

void KelvoUnit::deallocateRenderResources() {
  chain_.release();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  for (auto& channel : ownOutput_) std::vector<float>().swap(channel);
  AudioUnit::deallocateRenderResources();
}

OSStatus KelvoUnit::render(RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                           const PullInput& pull) {
  if (!renderResourcesAllocated()) return kErrUninitialized;
  if (frames > maximumFramesToRender()) return kErrCannotDoInCurrentContext;
  if (output.numberBuffers != kStereo48k.channels) return kErrFormatNotSupported;
  if (!pull) return kErrNoConnection;

  const auto bytes = static_cast<uint32_t>(frames * sizeof(float));
  float* audio[2];
  for (uint32_t c = 0; c < 2; ++c) {
    AudioBuffer& buffer = output.buffers[c];
    // A null pointer means the host wants the unit to supply the memory, so it gets a buffer that
    // lasts until resources are deallocated. Memory from the host must hold the whole block: 512
    // frames need 2,048 bytes per channel.
    if (buffer.data == nullptr) {
      buffer.data = ownOutput_[c].data();
    } else if (buffer.byteSize < bytes) {
      return kErrFormatNotSupported;
    }
    buffer.byteSize = bytes;
    audio[c] = buffer.data;
  }

  // Input is pulled straight into the output memory and processed in place.
  AudioBufferList input = output;
  const OSStatus status = pull(flags, time, frames, 0, input);
  if (status != kNoErr) return status;
  for (uint32_t c = 0; c < 2; ++c) {
    if (input.buffers[c].data == nullptr) return kErrNoConnection;
    // The pull may point its list at other memory instead of filling ours. The copy brings that
    // input into the output buffers, where the chain works.
    if (input.buffers[c].data != audio[c]) std::memcpy(audio[c], input.buffers[c].data, bytes);
  }

  // Comes after the pull, so a silent build still consumes its input and reports pull errors.
  if (variant_.silent) {
    for (float* channel : audio) std::memset(channel, 0, bytes);
    return kNoErr;
  }
  // Created after the pull, so the changed floating-point mode covers the chain but not the host's
  // callback.
  DenormalGuard guard;
  chain_.process(audio[0], audio[1], frames);
  return kNoErr;
}

void KelvoUnit::reset() { chain_.reset(); }

const std::vector<Parameter*>* KelvoUnit::parameterTree() const {
  return variant_.hasParameterTree ? &tree_ : nullptr;
}

plist::Dictionary KelvoUnit::fullState() const {
  if (!variant_.hasFullState) return {};
  std::vector<StoredValue> values;
  values.reserve(tree_.size());
  // Saves the readable value rather than the target, so a write still inside its delay is stored
  // as the old value.
  for (const Parameter* parameter : tree_) values.push_back({parameter->address(), parameter->value()});
  return encodeState(values, componentVersion());
}

std::optional<plist::Dictionary> KelvoUnit::fullStateForDocument() const {
  if (!variant_.hasFullState) return std::nullopt;
  return fullState();
}

std::optional<std::string> KelvoUnit::setFullState(const plist::Dictionary& state) {
  if (!variant_.hasFullState) return std::nullopt;
  // A state this plug-in cannot read changes nothing, and is not an error.
  auto values = decodeState(state);
  if (!values) return std::nullopt;
  for (const StoredValue& stored : *values) {
    LateParameter* parameter = findByAddress(stored.address);
    // Addresses that are unknown or left out of this build are skipped, and the remaining values
    // still load.
    if (parameter == nullptr || listed(variant_.stateIgnores, parameter->displayName())) continue;
    // arrive() rather than setValue(), so that the read-only preset number can be restored and a
    // stored stepper value does not step it again.
    parameter->arrive(stored.value);
  }
  return std::nullopt;
}

LateParameter* KelvoUnit::findByAddress(uint64_t address) const {
  for (Parameter* parameter : tree_) {
    // The cast holds because the constructor fills tree_ with nothing but LateParameter objects.
    if (parameter->address() == address) return static_cast<LateParameter*>(parameter);
  }
  return nullptr;
}

}  // namespace kelvo
