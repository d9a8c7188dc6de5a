#pragma once
// The system going to sleep and waking. Before sleep the application stops all audio (the
// heartbeat stops and the service is told to stop every microphone and the song); the status item
// keeps its last display. After waking it only resumes polling: listening is never resumed by the
// application, the user starts it again or the service recovers on its own.
//
// Pure; main thread (the observers deliver on the main queue).

namespace ravo::desktop {

// Whether waking starts a new heartbeat: not while quitting, and never a second one. A failure
// message on screen does not matter; the heartbeat runs again anyway.
bool restartsHeartbeatOnWake(bool quitting, bool heartbeatRunning);

}  // namespace ravo::desktop
