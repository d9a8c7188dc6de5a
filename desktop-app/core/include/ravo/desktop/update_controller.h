#pragma once
// The update controller the application starts when the workspace page has loaded, checks from
// "Check for Updates…" and hands the page's `ravoUpdates` requests to. A build that carries no
// update settings has `UnconfiguredUpdates`: it only ever tells the page that this is a private
// build, and never looks for anything.
//
// Main thread only.
#include "ravo/desktop/key_value_store.h"
#include "ravo/desktop/update_state.h"

#include <functional>
#include <string>

namespace ravo::desktop {

// Runs a script in the workspace page without waiting for its result.
class PageScriptRunner {
public:
  virtual ~PageScriptRunner() = default;
  virtual void runPageScript(const std::string& script) = 0;
};

class UpdateController {
public:
  virtual ~UpdateController() = default;
  // Sets the controller up the first time; later calls only publish.
  virtual void start() = 0;
  // Sends the state object to the page, once the service's page can be there.
  virtual void publish() = 0;
  // An information check when one is allowed; otherwise the state is published again.
  virtual void check() = 0;
  virtual void pageRequest(const UpdateRequest& request) = 0;
};

class UnconfiguredUpdates final : public UpdateController {
public:
  // `version` is the bundle's short version (empty when it has none); `pageReachable` says
  // whether the service's origin is known, without which nothing is published.
  UnconfiguredUpdates(std::string version, const KeyValueStore& defaults, std::function<bool()> pageReachable,
                      PageScriptRunner& page);

  void start() override { publish(); }
  void publish() override;
  void check() override { publish(); }
  void pageRequest(const UpdateRequest& request) override;

  UpdateState snapshot() const;

private:
  std::string version_;
  const KeyValueStore& defaults_;
  std::function<bool()> pageReachable_;
  PageScriptRunner& page_;
};

}  // namespace ravo::desktop
