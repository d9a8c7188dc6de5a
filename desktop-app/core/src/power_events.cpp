/*
 * After a wake, restarts only a stopped heartbeat, and not while quitting.
 */
#include "ravo/desktop/power_events.h"

namespace ravo::desktop {

bool restartsHeartbeatOnWake(bool quitting, bool heartbeatRunning) { return !quitting && !heartbeatRunning; }

}  // namespace ravo::desktop
