#pragma once
// The status menu's "Start listening" and "Stop listening". The application holds no voice logic
// of its own: it forwards the command to the service and brings the window forward when the
// service's reply says the user is needed there (an error, or listening that did not start).
//
// Threads: the commands run on the main thread. Replies arrive on the HTTP client's thread; they
// are judged there and only `bringWindowForward` is called, which the shell makes post
// `showWindow` to the main thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ravo::desktop {

inline constexpr const char* kCompanionPathPrefix = "companion/";
inline constexpr const char* kResumeVoiceAction = "voice/resume";
inline constexpr const char* kStopVoiceAction = "voice/stop";

// The POSTs the companion sends to the service (body "{}", session headers). Self-contained so
// the companion can be tested without a service.
class CompanionRequests {
public:
  // The reply's body, or nothing when no data came; may run on any thread.
  using ReplyHandler = std::function<void(const std::optional<std::string>& body)>;

  virtual ~CompanionRequests() = default;
  // Whether the service origin is known; before then nothing is sent.
  virtual bool serviceReady() const = 0;
  // Sends without waiting; `onReply` may be empty when the reply does not matter.
  virtual void post(const std::string& path, ReplyHandler onReply) = 0;
};

// Whether the reply to "companion/" + `action` needs the user at the window. Not a JSON object:
// no. An "error" key (any value): yes. For "voice/resume", yes unless the reply's "voice" object
// holds the state "starting" exactly. Anything else: no.
bool replyNeedsWindow(std::string_view action, const std::optional<std::string>& body);

class VoiceCompanion {
public:
  VoiceCompanion(CompanionRequests& requests, std::function<void()> bringWindowForward)
      : requests_(requests), bringWindowForward_(std::move(bringWindowForward)) {}

  void startListening();
  void stopListening();
  // POST "companion/" + `action`; its reply may bring the window forward.
  void companionAction(const std::string& action);

private:
  CompanionRequests& requests_;
  std::function<void()> bringWindowForward_;
};

}  // namespace ravo::desktop
