#pragma once
// Ends the service with the application that started it: a desktop application that crashed
// must not leave a service holding the guitarist's data folder and the engines.
#include <atomic>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace ravo::service {

class ParentWatch {
public:
  // Calls `gone` once when `parent` ends; nothing is watched without a parent.
  ParentWatch(std::optional<pid_t> parent, std::function<void()> gone);
  ~ParentWatch();

private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ravo::service
