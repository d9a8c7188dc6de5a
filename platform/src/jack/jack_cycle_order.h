#pragma once
// JACK runs the process callbacks of connected clients one after another and hands their port
// buffers on through its own semaphores and shared memory. ThreadSanitizer cannot see that order
// (libjack is not built with it), so it would take every buffer handed on for a data race. Each
// process cycle is marked as acquiring, at its start, and releasing, at its end, one object that
// stands for the server's graph order: exactly what JACK guarantees. Other builds compile nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace ravo::platform::jack {

inline char jackGraphOrder = 0;

inline void processCycleBegins() noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(&jackGraphOrder);
#endif
}

inline void processCycleEnds() noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(&jackGraphOrder);
#endif
}

}  // namespace ravo::platform::jack
