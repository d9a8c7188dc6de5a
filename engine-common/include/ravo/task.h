#pragma once
// Request handlers as C++20 coroutines on the main run loop. A handler that must wait (for a
// plug-in to instantiate, for a written value to become readable) co_awaits a `Completion` or
// `RunLoop::sleep`; the loop goes on serving other work meanwhile. When the engine shuts down
// while a handler waits, the loop abandons it: its suspension point throws `Abandoned`, the
// handler unwinds, and the detached root swallows it so no reply is written.
#include "ravo/run_loop.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace ravo {

struct Abandoned {};

template <typename T>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  auto final_suspend() noexcept {
    struct ResumeContinuation {
      std::coroutine_handle<> next;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<>) noexcept {
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    return ResumeContinuation{continuation};
  }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T v) { value = std::move(v); }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A lazily started coroutine that yields a T to whoever awaits it.
template <typename T = void>
class [[nodiscard]] Task {
public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

private:
  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};
}  // namespace detail

// Runs `task` on its own; it owns itself and frees itself when done or abandoned. Any exception
// other than `Abandoned` must be handled inside the task.
inline detail::Detached spawn(Task<void> task) {
  try {
    co_await task;
  } catch (const Abandoned&) {
  }
}

// A value that arrives later, possibly from another thread, awaited on the main thread.
template <typename T>
class Completion {
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
    void wakeWaiter() {
      if (auto h = std::exchange(waiter, {})) h.resume();
    }
  };

public:
  // The sending side: call it once, from any thread.
  class Resolver {
  public:
    void operator()(T value) const {
      loop_->post([state = state_, v = std::move(value)]() mutable {
        state->value = std::move(v);
        state->wakeWaiter();
      });
    }

  private:
    friend class Completion;
    Resolver(RunLoop* loop, std::shared_ptr<State> state) : loop_(loop), state_(std::move(state)) {}
    RunLoop* loop_;
    std::shared_ptr<State> state_;
  };

  explicit Completion(RunLoop& loop) : loop_(&loop), state_(std::make_shared<State>()) {}

  Resolver resolver() const { return Resolver(loop_, state_); }

  bool await_ready() noexcept {
    epoch_ = loop_->epoch();
    return state_->value.has_value();
  }
  void await_suspend(std::coroutine_handle<> h) {
    state_->waiter = h;
    waiterId_ = loop_->addWaiter([state = state_] { state->wakeWaiter(); });
  }
  T await_resume() {
    if (waiterId_) loop_->removeWaiter(waiterId_);
    if (loop_->epoch() != epoch_) throw Abandoned{};
    return std::move(*state_->value);
  }

private:
  RunLoop* loop_;
  std::shared_ptr<State> state_;
  uint64_t epoch_ = 0;
  uint64_t waiterId_ = 0;
};

// Suspends the calling handler for `delay` without blocking the loop.
inline Task<void> sleep(RunLoop& loop, RunLoop::Clock::duration delay) {
  Completion<bool> done(loop);
  loop.addTimer(delay, [resolve = done.resolver()] { resolve(true); }, false);
  co_await done;
}

}  // namespace ravo
