#pragma once
// The voice companion's listening, as the page, the desktop's status item and the stop requests
// see it: "off", "starting", "listening", "testing" (the microphone level test), "stopping" and
// "reconnecting" (the microphone vanished; recovery runs by itself until it returns or the
// guitarist says stop). Requests from the guitarist and reports from the capture come in; the
// new state and what to ask of the capture come out.
//
// Plain value; the owner serialises the calls (the service's companion lock).
#include <optional>
#include <string>

namespace ravo::service {

enum class ListeningState { off, starting, listening, testing, stopping, reconnecting };

// The word the endpoints report.
const char* listeningStateWord(ListeningState state);

// What the capture has to do after a change; at most one of the two.
struct CaptureRequest {
  bool open = false;
  bool close = false;
};

class ListeningStates {
public:
  ListeningState state() const { return state_; }

  // "Start listening". Listening, starting, testing or recovering already: nothing changes.
  CaptureRequest resume();
  // "Stop listening", system sleep, the service's end. Recovery is cancelled at once.
  CaptureRequest stop();
  // The level test uses the same microphone; it ends where it began (listening, or off).
  CaptureRequest startTest();
  CaptureRequest endTest();

  // Reports from the capture.
  void opened();
  // Opening failed: listening does not start.
  void openFailed();
  void deviceLost();
  void deviceBack();
  CaptureRequest closed();

private:
  ListeningState state_ = ListeningState::off;
  // Where the level test returns to.
  ListeningState beforeTest_ = ListeningState::off;
  // A "Start listening" that arrived while stopping; honoured once the capture has closed.
  bool resumeAfterClose_ = false;
};

}  // namespace ravo::service
