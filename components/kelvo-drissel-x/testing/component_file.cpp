/*
 * Loads a component library, asks its entry function for the component entry, and creates units
 * through that entry. Failures end up as text in `error` with a null `entry`, so callers test the
 * result before using it.
 */
#include "component_file.h"

#include <dlfcn.h>

namespace kelvo::testing {

namespace {
constexpr const char* kNoEntryMessage = "The file has no component entry point.";
}  // namespace

std::unique_ptr<ravo::platform::AudioUnit> ComponentFile::create() const {
  if (entry == nullptr) return nullptr;
  const char* failure = nullptr;
  return std::unique_ptr<ravo::platform::AudioUnit>(entry->create(&failure));
}

ComponentFile openComponent(const std::string& path) {
  ComponentFile file;
  // Resolving all symbols now makes a broken file fail here and not in a later call. Local scope
  // keeps the symbols of several loaded builds apart.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    file.error = text ? text : path;
    return file;
  }
  auto entryFunction = reinterpret_cast<RavoComponentEntryFunction>(::dlsym(library, RAVO_COMPONENT_ENTRY_SYMBOL));
  if (entryFunction == nullptr) {
    file.error = kNoEntryMessage;
    return file;
  }
  file.entry = entryFunction();
  if (file.entry == nullptr) file.error = kNoEntryMessage;
  return file;
}

}  // namespace kelvo::testing
