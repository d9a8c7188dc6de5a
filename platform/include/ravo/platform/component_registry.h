#pragma once
// Finds audio-unit components and makes instances of them: classes registered in this process
// first, then the loadable component files of the programs' "components" folder, in name order.
#include "ravo/platform/audio_unit.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ravo::platform {

class ComponentRegistry {
public:
  // Makes a new instance, or raises with a fixed text.
  using Factory = std::function<std::unique_ptr<AudioUnit>()>;

  struct Component {
    ComponentDescription description;
    std::string name;
    uint32_t version = 0;
    Factory factory;
    std::string file;  // the component file it came from; empty for in-process classes
  };

  // The process-wide registry; it looks for component files in `<program folder>/../components`.
  static ComponentRegistry& shared();

  // A registry that looks in `folder` instead (tests point it at their own components).
  explicit ComponentRegistry(std::string componentsFolder);

  // Registers an in-process class; these are found before any component file.
  void registerSubclass(Factory factory, const ComponentDescription& description, std::string name,
                        uint32_t version);

  // The first component matching `query`: type, subtype and manufacturer equal unless 0 in the
  // query (0 matches anything), flags compared under the query's mask.
  std::optional<Component> findNext(const ComponentDescription& query);

  // Makes an instance on another thread and calls `completion` there, with the unit or with an
  // error text (both empty means the platform gave neither).
  using Completion = std::function<void(std::shared_ptr<AudioUnit> unit, std::string error)>;
  void instantiate(const ComponentDescription& description, Completion completion);

private:
  void loadComponentFiles();

  std::mutex mutex_;
  std::string folder_;
  bool scanned_ = false;
  std::vector<Component> registered_;
  std::vector<Component> loaded_;
};

// The folder of the running program, for locating the "components" folder beside "bin".
std::string programFolder();

}  // namespace ravo::platform
