/*
 * Finds audio components by description and creates units from them. Candidates come from two
 * lists: those registered in the process, and those read from shared libraries in a components
 * folder, which is scanned once, on the first search. A search holds the lock and hands out a copy
 * of the match, whose factory then runs on a thread of its own and reports through a completion.
 */
#include "ravo/platform/component_registry.h"

#include "ravo/platform/component_entry.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace ravo::platform {

namespace {
constexpr const char* kNoSuchComponentMessage = "The audio component could not be found.";

// Zero in type, subtype or manufacturer matches anything, and flags count only where the query's
// mask has a bit. With mask 1 and flags 1, a candidate with flags 3 matches (3 & 1 is 1) and one
// with flags 2 does not.
bool matches(const ComponentDescription& query, const ComponentDescription& candidate) {
  return (query.type == 0 || query.type == candidate.type) &&
         (query.subtype == 0 || query.subtype == candidate.subtype) &&
         (query.manufacturer == 0 || query.manufacturer == candidate.manufacturer) &&
         (query.flags & query.flagsMask) == (candidate.flags & query.flagsMask);
}

// Reads one component file; nothing when it is not a component of ours. The library stays
// loaded for the life of the process, as instances may be alive anywhere.
std::optional<ComponentRegistry::Component> readComponentFile(const std::filesystem::path& file) {
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  auto entryFunction = reinterpret_cast<RavoComponentEntryFunction>(::dlsym(library, RAVO_COMPONENT_ENTRY_SYMBOL));
  const ComponentEntry* entry = entryFunction ? entryFunction() : nullptr;
  // The abi is compared before create is read, since the layout of the entry can be relied on only
  // once they agree.
  if (entry == nullptr || entry->abi != kComponentEntryAbi || entry->create == nullptr) {
    ::dlclose(library);
    return std::nullopt;
  }
  ComponentRegistry::Component component;
  component.description = {entry->type, entry->subtype, entry->manufacturer, entry->flags, 0};
  component.name = entry->name ? entry->name : "";
  component.version = entry->version;
  component.file = file.string();
  // Captures the create pointer itself, which stays callable because the library is not closed on
  // this path. A null unit becomes an exception, whose text instantiate passes to the completion.
  component.factory = [create = entry->create]() {
    const char* error = nullptr;
    std::unique_ptr<AudioUnit> unit(create(&error));
    if (!unit) throw std::runtime_error(error ? error : "");
    return unit;
  };
  return component;
}
}  // namespace

std::string programFolder() {
  std::error_code ignored;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return self.parent_path().string();
}

ComponentRegistry& ComponentRegistry::shared() {
  // Allocated once and never deleted, so the reference stays usable while static objects are
  // destroyed. A program at /opt/x/bin/app gives the folder /opt/x/components.
  static ComponentRegistry* registry =
      new ComponentRegistry((std::filesystem::path(programFolder()) / ".." / "components").lexically_normal().string());
  return *registry;
}

ComponentRegistry::ComponentRegistry(std::string componentsFolder) : folder_(std::move(componentsFolder)) {}

void ComponentRegistry::registerSubclass(Factory factory, const ComponentDescription& description, std::string name,
                                         uint32_t version) {
  std::lock_guard lock(mutex_);
  registered_.push_back(Component{description, std::move(name), version, std::move(factory), {}});
}

// Called with mutex_ held, which guards scanned_ and loaded_.
void ComponentRegistry::loadComponentFiles() {
  if (scanned_) return;
  // Set before the scan, so a missing or empty folder is not tried again.
  scanned_ = true;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
    if (item.is_regular_file(error)) files.push_back(item.path());
  }
  // Directory order is unspecified; sorting makes the first match the same on every run.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    if (auto component = readComponentFile(file)) loaded_.push_back(std::move(*component));
  }
}

std::optional<ComponentRegistry::Component> ComponentRegistry::findNext(const ComponentDescription& query) {
  std::lock_guard lock(mutex_);
  loadComponentFiles();
  // Registered components are searched first, so they win over a matching one from a file.
  for (const auto* list : {&registered_, &loaded_}) {
    for (const auto& component : *list) {
      if (matches(query, component.description)) return component;
    }
  }
  return std::nullopt;
}

// The search, including a first scan, runs on the caller's thread; the factory and the completion
// run on the new one, even when nothing was found.
void ComponentRegistry::instantiate(const ComponentDescription& description, Completion completion) {
  auto component = findNext(description);
  std::thread([component = std::move(component), completion = std::move(completion)] {
    if (!component) {
      completion(nullptr, kNoSuchComponentMessage);
      return;
    }
    try {
      std::shared_ptr<AudioUnit> unit = component->factory();
      completion(std::move(unit), {});
    } catch (const std::exception& failure) {
      completion(nullptr, failure.what());
    }
  }).detach();
}

}  // namespace ravo::platform
