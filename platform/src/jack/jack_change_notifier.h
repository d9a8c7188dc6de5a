#pragma once
// A thread that turns events posted from JACK's threads into calls on a thread of our own.
//
// Threads: `post` may be called from any thread, the real-time one included: it only sets bits
// in an atomic word and posts a semaphore. `onWake` runs on the notifier's thread with the bits
// posted since its last call. `halt` and destruction run on the owner's thread.
// Failure: none shows; a post after `halt` is kept and never delivered.
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace ravo::platform::jack {

class JackChangeNotifier {
public:
  explicit JackChangeNotifier(std::function<void(uint32_t events)> onWake);
  ~JackChangeNotifier();
  JackChangeNotifier(const JackChangeNotifier&) = delete;
  JackChangeNotifier& operator=(const JackChangeNotifier&) = delete;

  void post(uint32_t events) noexcept;
  // Ends the thread, waiting for a call of `onWake` in progress. Posting stays safe afterwards.
  void halt();

private:
  void run();

  std::function<void(uint32_t)> onWake_;
  sem_t wakeup_;
  std::atomic<uint32_t> pending_{0};
  std::atomic<bool> halting_{false};
  std::thread thread_;
};

}  // namespace ravo::platform::jack
