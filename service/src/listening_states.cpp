/*
 * Tracks the listening state as a small machine: requests and capture reports change state_, and
 * the returned CaptureRequest tells the owner whether to open or close the capture. The owner must
 * carry out that request and report the outcome back, because starting and stopping are left only
 * through such reports or a further request.
 */
#include "listening_states.h"

namespace ravo::service {

const char* listeningStateWord(ListeningState state) {
  switch (state) {
    case ListeningState::off: return "off";
    case ListeningState::starting: return "starting";
    case ListeningState::listening: return "listening";
    case ListeningState::testing: return "testing";
    case ListeningState::stopping: return "stopping";
    case ListeningState::reconnecting: return "reconnecting";
  }
  return "off";
}

CaptureRequest ListeningStates::resume() {
  switch (state_) {
    case ListeningState::off:
      state_ = ListeningState::starting;
      return {.open = true};
    case ListeningState::stopping:
      // Opening must wait for the pending close, so the wish is only noted; closed turns it into
      // an open request.
      resumeAfterClose_ = true;
      return {};
    case ListeningState::starting:
    case ListeningState::listening:
    case ListeningState::testing:
    case ListeningState::reconnecting:
      return {};
  }
  return {};
}

CaptureRequest ListeningStates::stop() {
  // The latest request wins: after stop, resume, stop, the noted resume is dropped and closed ends
  // in off.
  resumeAfterClose_ = false;
  switch (state_) {
    case ListeningState::off:
    case ListeningState::stopping:
      return {};
    case ListeningState::starting:
    case ListeningState::listening:
    case ListeningState::testing:
    case ListeningState::reconnecting:
      // The capture is asked to close even while recovering: it holds the retry.
      state_ = ListeningState::stopping;
      return {.close = true};
  }
  return {};
}

CaptureRequest ListeningStates::startTest() {
  switch (state_) {
    case ListeningState::off:
      beforeTest_ = ListeningState::off;
      state_ = ListeningState::testing;
      return {.open = true};
    case ListeningState::listening:
      beforeTest_ = ListeningState::listening;
      state_ = ListeningState::testing;
      // The capture is already open for listening, so the test borrows it and asks for nothing.
      return {};
    case ListeningState::starting:
    case ListeningState::testing:
    case ListeningState::stopping:
    case ListeningState::reconnecting:
      return {};
  }
  return {};
}

CaptureRequest ListeningStates::endTest() {
  if (state_ != ListeningState::testing) return {};
  if (beforeTest_ == ListeningState::listening) {
    state_ = ListeningState::listening;
    return {};
  }
  // The test opened the capture itself, so ending it goes through stopping, and off is reached
  // when closed arrives.
  state_ = ListeningState::stopping;
  return {.close = true};
}

void ListeningStates::opened() {
  // During a test the state stays testing, and a late report after a stop is ignored so that it
  // cannot revive listening.
  if (state_ == ListeningState::starting || state_ == ListeningState::reconnecting) state_ = ListeningState::listening;
}

void ListeningStates::openFailed() {
  if (state_ == ListeningState::starting) state_ = ListeningState::off;
  // A test begun from off has no microphone to measure, so it ends without a close request.
  if (state_ == ListeningState::testing && beforeTest_ == ListeningState::off) state_ = ListeningState::off;
}

void ListeningStates::deviceLost() {
  // A loss while stopping is left out, so recovery cannot undo the stop.
  if (state_ == ListeningState::starting || state_ == ListeningState::listening || state_ == ListeningState::testing) {
    state_ = ListeningState::reconnecting;
  }
}

void ListeningStates::deviceBack() {
  if (state_ == ListeningState::reconnecting) state_ = ListeningState::listening;
}

// Traced from listening: stop gives stopping, resume sets the flag, and this call passes through
// off to starting and asks for an open. Without the flag it rests at off.
CaptureRequest ListeningStates::closed() {
  if (state_ != ListeningState::stopping) return {};
  state_ = ListeningState::off;
  if (!resumeAfterClose_) return {};
  resumeAfterClose_ = false;
  state_ = ListeningState::starting;
  return {.open = true};
}

}  // namespace ravo::service
