// JackChangeNotifier: a semaphore-driven thread that delivers posted event bits in batches.
#include "jack_change_notifier.h"

#include <cerrno>
#include <chrono>

namespace ravo::platform::jack {
namespace {

// The server reports one change as a burst (a device going away unregisters each of its ports,
// then its client; a server stopping does all of that before it says it is gone). Waiting this
// long after the first event of a burst lets one call carry all of it.
constexpr std::chrono::milliseconds kBurstSettle{50};

}  // namespace

JackChangeNotifier::JackChangeNotifier(std::function<void(uint32_t)> onWake) : onWake_(std::move(onWake)) {
  sem_init(&wakeup_, 0, 0);
  thread_ = std::thread([this] { run(); });
}

JackChangeNotifier::~JackChangeNotifier() {
  halt();
  sem_destroy(&wakeup_);
}

void JackChangeNotifier::post(uint32_t events) noexcept {
  pending_.fetch_or(events);
  sem_post(&wakeup_);
}

void JackChangeNotifier::halt() {
  if (!thread_.joinable()) return;
  halting_.store(true);
  sem_post(&wakeup_);
  thread_.join();
}

void JackChangeNotifier::run() {
  while (true) {
    while (sem_wait(&wakeup_) != 0 && errno == EINTR) {
    }
    if (halting_.load()) return;
    std::this_thread::sleep_for(kBurstSettle);
    // The posts of the burst also counted the semaphore up; they are all carried by this call.
    // Halting is asked after the drain, which may have taken halt's own post.
    while (sem_trywait(&wakeup_) == 0) {
    }
    if (halting_.load()) return;
    const uint32_t events = pending_.exchange(0);
    if (events != 0) onWake_(events);
  }
}

}  // namespace ravo::platform::jack
