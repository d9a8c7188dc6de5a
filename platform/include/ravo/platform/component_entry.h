#pragma once
// The one entry point of a loadable component file (a shared library in the programs'
// "components" folder): it describes the component and makes instances of it.
#include "ravo/platform/audio_unit.h"

#include <cstdint>

namespace ravo::platform {

inline constexpr uint32_t kComponentEntryAbi = 1;

struct ComponentEntry {
  uint32_t abi;  // kComponentEntryAbi
  uint32_t type, subtype, manufacturer, flags;
  const char* name;
  uint32_t version;
  // A new instance, or null with `*error` set to a fixed text of the component's.
  AudioUnit* (*create)(const char** error);
};

}  // namespace ravo::platform

// The symbol the registry looks up in every component file.
#define RAVO_COMPONENT_ENTRY_SYMBOL "ravo_component_entry"
extern "C" {
using RavoComponentEntryFunction = const ravo::platform::ComponentEntry* (*)();
}
