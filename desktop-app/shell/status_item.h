#pragma once
// The status item: an Ayatana AppIndicator whose label shows the microphone state at a glance
// (the core's listener states) and whose menu starts and stops listening, shows the window and
// quits. Without a tray host the indicator stays invisible and nothing fails.
//
// Main thread only.
#include "ravo/desktop/listener_states.h"
#include "ravo/desktop/platform_ports.h"

#include <functional>

typedef struct _AppIndicator AppIndicator;

namespace ravo::desktop::shell {

struct StatusMenuActions {
  std::function<void()> showWindow;
  std::function<void()> startListening;
  std::function<void()> stopListening;
  std::function<void()> quit;
};

class StatusItem final : public ListenerStateSink {
public:
  explicit StatusItem(StatusMenuActions actions) : actions_(std::move(actions)) {}
  ~StatusItem() override;
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  void build();
  void listenerState(const std::string& path, const std::string& state) override;

  const StatusMenuActions& actions() const { return actions_; }
  StatusDisplay display() const { return states_.display(); }

private:
  void show(const StatusDisplay& display);

  StatusMenuActions actions_;
  ListenerStates states_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace ravo::desktop::shell
