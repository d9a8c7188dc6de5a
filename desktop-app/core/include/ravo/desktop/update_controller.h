#pragma once
// The update controller as the application sees it: started when the workspace page has loaded,
// checked from "Check for Updates…", and handed the page's `ravoUpdates` requests. The controller
// itself (RavoUpdates) lives in desktop-app/updates.
//
// Main thread only.
#include "ravo/desktop/update_state.h"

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
  // An information check when one is allowed; without an update framework the state is
  // published again.
  virtual void check() = 0;
  virtual void pageRequest(const UpdateRequest& request) = 0;
};

}  // namespace ravo::desktop
