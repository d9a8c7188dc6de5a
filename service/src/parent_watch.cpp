#include "parent_watch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ravo::service {

namespace {
constexpr int kCheckMilliseconds = 200;
}

ParentWatch::ParentWatch(std::optional<pid_t> parent, std::function<void()> gone) {
  if (!parent) return;
  thread_ = std::thread([this, pid = *parent, gone = std::move(gone)] {
    // A process descriptor becomes readable when the process ends and cannot be confused with a
    // later process given the same id; without one the id is checked instead.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = descriptor < 0 && errno == ESRCH;
    while (!ended && !stopping_) {
      if (descriptor >= 0) {
        pollfd watch{descriptor, POLLIN, 0};
        ended = ::poll(&watch, 1, kCheckMilliseconds) > 0;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCheckMilliseconds));
        ended = ::kill(pid, 0) != 0 && errno == ESRCH;
      }
    }
    if (descriptor >= 0) ::close(descriptor);
    if (ended && !stopping_) gone();
  });
}

ParentWatch::~ParentWatch() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace ravo::service
