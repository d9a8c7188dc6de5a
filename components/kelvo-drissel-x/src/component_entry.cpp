// The loadable component's one entry point. Each build of this file picks its variant with
// KELVO_VARIANT (see variant.h); the normal plug-in is variant 0.
#include "kelvo_unit.h"

#include "ravo/four_char_code.h"
#include "ravo/platform/component_entry.h"

#include <new>

#ifndef KELVO_VARIANT
#define KELVO_VARIANT 0
#endif

namespace {
constexpr const char* kCreateFailedMessage = "Kelvo Drissel X could not be created.";
// Only a number goes through this cast, and nothing here checks it against the declared variants,
// so a build must pass a value that Variant::of() knows.
constexpr kelvo::VariantId kVariant = static_cast<kelvo::VariantId>(KELVO_VARIANT);

// Handed to the host as a function pointer. It turns a std::exception, which includes a failed
// allocation, into a null result plus a message. On success the caller receives the raw pointer
// from new.
ravo::platform::AudioUnit* create(const char** error) {
  try {
    return new kelvo::KelvoUnit(kelvo::Variant::of(kVariant));
  } catch (const std::exception&) {
    if (error != nullptr) *error = kCreateFailedMessage;
    return nullptr;
  }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const ravo::platform::ComponentEntry* ravo_component_entry() {
  // Built once, on the first call, so the returned pointer stays valid afterwards. The three codes
  // and the version repeat what the KelvoUnit constructor passes to its base, so change both
  // places together.
  static const ravo::platform::ComponentEntry entry{ravo::platform::kComponentEntryAbi,
                                                    ravo::code("aumf"),
                                                    ravo::code("NKDX"),
                                                    ravo::code("NDSP"),
                                                    0,
                                                    kelvo::kComponentName,
                                                    kelvo::Variant::of(kVariant).version,
                                                    &create};
  return &entry;
}
