// A tiny loadable component for the registry tests; its version comes from the build.
#include "ravo/platform/component_entry.h"

namespace {
// Rendering reports success without pulling input or touching the output buffers.
class Silence : public ravo::platform::AudioUnit {
public:
  // The three identifiers, the name and the version are repeated in entry below; change them
  // together.
  Silence() : AudioUnit({0x74657374u, 0x736C6E74u, 0x52617673u, 0, 0}, "Test:Silence", TEST_COMPONENT_VERSION) {}
  ravo::platform::OSStatus render(ravo::platform::RenderFlags&, const ravo::platform::RenderTimestamp&, uint32_t,
                                  ravo::platform::AudioBufferList&, const ravo::platform::PullInput&) override {
    return ravo::platform::kNoErr;
  }
};

ravo::platform::AudioUnit* create(const char** error) {
  // A build with version 0 yields a component that loads but refuses to be made, giving its reason
  // through error. The text is a literal, so it needs no freeing.
  if (TEST_COMPONENT_VERSION == 0) {
    *error = "This component cannot be made.";
    return nullptr;
  }
  return new Silence;
}

const ravo::platform::ComponentEntry entry{ravo::platform::kComponentEntryAbi,
                                          0x74657374u,  // "test"
                                          0x736C6E74u,  // "slnt"
                                          0x52617673u,  // "Ravs"
                                          0,
                                          "Test:Silence",
                                          TEST_COMPONENT_VERSION,
                                          &create};
}  // namespace

// C linkage keeps the symbol name unmangled, and default visibility exports it even from a build
// that hides symbols. The returned entry lives as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const ravo::platform::ComponentEntry* ravo_component_entry() {
  return &entry;
}
