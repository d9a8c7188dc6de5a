#pragma once
// A single-producer, single-consumer ring of mono samples: the real-time thread writes, one other
// thread reads. Its positions are atomics (release on publish, acquire on read), so the thread
// sanitizer sees the hand-over that JACK's own ring buffer makes with barriers it cannot see.
//
// Threads: `write` on the producer's thread only, never blocking or allocating; `read` on the
// consumer's only. Failure: a write that does not fit keeps what fits and says how much.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace ravo::platform::jack {

class SampleRing {
public:
  explicit SampleRing(size_t capacity) : samples_(capacity + 1) {}

  // Copies as many of `count` samples as there is room for; how many.
  size_t write(const float* from, size_t count) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t size = samples_.size();
    const size_t room = (tail + size - head - 1) % size;
    const size_t done = std::min(count, room);
    const size_t first = std::min(done, size - head);
    std::copy_n(from, first, samples_.data() + head);
    std::copy_n(from + first, done - first, samples_.data());
    head_.store((head + done) % size, std::memory_order_release);
    return done;
  }

  // Moves up to `capacity` samples into `to`; how many.
  size_t read(float* to, size_t capacity) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t size = samples_.size();
    const size_t done = std::min(capacity, (head + size - tail) % size);
    const size_t first = std::min(done, size - tail);
    std::copy_n(samples_.data() + tail, first, to);
    std::copy_n(samples_.data(), done - first, to + first);
    tail_.store((tail + done) % size, std::memory_order_release);
    return done;
  }

private:
  std::vector<float> samples_;  // one slot stays empty, telling a full ring from an empty one
  std::atomic<size_t> head_{0};  // next slot to write
  std::atomic<size_t> tail_{0};  // next slot to read
};

}  // namespace ravo::platform::jack
