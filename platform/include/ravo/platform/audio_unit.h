#pragma once
// The audio-unit model both engines host: one stereo input bus and one output bus, render
// resources, a render function that pulls its input, a parameter tree and a full state.
#include "ravo/platform/audio_format.h"
#include "ravo/platform/property_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravo::platform {

struct ComponentDescription {
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t manufacturer = 0;
  uint32_t flags = 0;
  uint32_t flagsMask = 0;
  bool operator==(const ComponentDescription&) const = default;
};

// The parameter flag that marks a value the host may write.
inline constexpr uint32_t kParameterFlagWritable = 0x80000000u;

// One published parameter. Reading gives the value the unit currently applies; a write may take
// effect only a little later, so hosts confirm writes by reading back.
class Parameter {
public:
  Parameter(uint64_t address, std::string displayName, float minimum, float maximum, uint32_t flags, uint32_t unit)
      : address_(address), displayName_(std::move(displayName)), minimum_(minimum), maximum_(maximum),
        flags_(flags), unit_(unit) {}
  virtual ~Parameter() = default;

  uint64_t address() const { return address_; }
  const std::string& displayName() const { return displayName_; }
  float minimum() const { return minimum_; }
  float maximum() const { return maximum_; }
  uint32_t flags() const { return flags_; }
  uint32_t unit() const { return unit_; }

  virtual float value() const = 0;
  virtual void setValue(float value) = 0;

private:
  uint64_t address_;
  std::string displayName_;
  float minimum_, maximum_;
  uint32_t flags_, unit_;
};

struct RenderFlags {
  uint32_t bits = 0;
};

// How a unit asks for its input: fills `buffers` (giving buffers without data memory of the
// caller's) with `frames` frames of input bus `bus`. Plain function and context: the render
// path must not allocate.
struct PullInput {
  OSStatus (*pull)(void* context, RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, uint32_t bus,
                   AudioBufferList& buffers) = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return pull != nullptr; }
  OSStatus operator()(RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, uint32_t bus,
                      AudioBufferList& buffers) const {
    return pull(context, flags, time, frames, bus, buffers);
  }
};

class AudioUnit {
public:
  AudioUnit(ComponentDescription description, std::string componentName, uint32_t componentVersion)
      : description_(description), componentName_(std::move(componentName)), componentVersion_(componentVersion) {}
  virtual ~AudioUnit() = default;
  AudioUnit(const AudioUnit&) = delete;
  AudioUnit& operator=(const AudioUnit&) = delete;

  const ComponentDescription& componentDescription() const { return description_; }
  const std::string& componentName() const { return componentName_; }
  uint32_t componentVersion() const { return componentVersion_; }

  // Bus formats. A unit may refuse a format with a message.
  const AudioFormat& inputFormat() const { return inputFormat_; }
  const AudioFormat& outputFormat() const { return outputFormat_; }
  virtual std::optional<std::string> setInputFormat(const AudioFormat& format);
  virtual std::optional<std::string> setOutputFormat(const AudioFormat& format);

  uint32_t maximumFramesToRender() const { return maximumFramesToRender_; }
  void setMaximumFramesToRender(uint32_t frames) { maximumFramesToRender_ = frames; }

  // Prepares for rendering with the current formats and block size; a unit may refuse with a
  // message. Rendering before a successful allocation is the caller's fault.
  virtual std::optional<std::string> allocateRenderResources();
  virtual void deallocateRenderResources();
  bool renderResourcesAllocated() const { return allocated_; }

  // Renders `frames` frames into `output` (buffers without data get memory of the unit's own),
  // pulling input through `pull`. Runs on the render thread: no allocation, lock or system call.
  virtual OSStatus render(RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                          const PullInput& pull) = 0;

  // Clears every tail (filters, delays, reverbs) without touching parameters.
  virtual void reset() {}

  // The published parameters in the unit's stable order, or null when it publishes no tree.
  virtual const std::vector<Parameter*>* parameterTree() const { return nullptr; }

  // The unit's full state, and the form meant for documents when the unit has one.
  virtual plist::Dictionary fullState() const { return {}; }
  virtual std::optional<plist::Dictionary> fullStateForDocument() const { return std::nullopt; }
  virtual std::optional<std::string> setFullState(const plist::Dictionary&) { return std::nullopt; }

private:
  ComponentDescription description_;
  std::string componentName_;
  uint32_t componentVersion_;
  AudioFormat inputFormat_ = kStereo48k;
  AudioFormat outputFormat_ = kStereo48k;
  uint32_t maximumFramesToRender_ = 512;
  bool allocated_ = false;
};

}  // namespace ravo::platform
