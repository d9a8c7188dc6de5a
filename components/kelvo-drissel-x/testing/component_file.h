#pragma once
// Opens a component file the way the registry does (dlopen and the one entry symbol), for
// tests and benchmarks that need a particular build of the plug-in.
#include "ravo/platform/audio_unit.h"
#include "ravo/platform/component_entry.h"

#include <memory>
#include <string>

namespace kelvo::testing {

struct ComponentFile {
  const ravo::platform::ComponentEntry* entry = nullptr;
  std::string error;  // why the file could not be opened

  explicit operator bool() const { return entry != nullptr; }
  // A new instance, or null when the component refuses.
  std::unique_ptr<ravo::platform::AudioUnit> create() const;
};

// The library stays loaded for the life of the process: instances may outlive any caller.
ComponentFile openComponent(const std::string& path);

}  // namespace kelvo::testing
