#pragma once
// Shared by the live benchmarks: the pass-through client that stands for the least any client in
// a JACK server can add, timed the way the real-time guard times the engine's callback.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

namespace live_bench {

// Callback durations, one bucket per microsecond (the last holds everything longer).
struct Durations {
  std::vector<std::atomic<unsigned long>> buckets = std::vector<std::atomic<unsigned long>>(20'000);
  std::atomic<unsigned long> longest{0};

  void add(long micros) {
    const auto bucket = static_cast<size_t>(std::clamp<long>(micros, 0, long(buckets.size()) - 1));
    buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    const auto took = static_cast<unsigned long>(std::max<long>(micros, 0));
    unsigned long seen = longest.load(std::memory_order_relaxed);
    while (took > seen && !longest.compare_exchange_weak(seen, took, std::memory_order_relaxed)) {
    }
  }
  long quantile(double share) const {
    unsigned long total = 0;
    for (const auto& b : buckets) total += b.load();
    unsigned long seen = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
      seen += buckets[i].load();
      if (seen > static_cast<unsigned long>(share * double(total))) return long(i);
    }
    return long(buckets.size()) - 1;
  }
};

// A client named `name` that copies its input to its output, fed from the port `from` and, when
// `to` is not empty, playing into the port `to`.
class PassThrough {
public:
  bool open(const char* name, const std::string& from, const std::string& to) {
    client_ = jack_client_open(name, JackNoStartServer, nullptr);
    if (client_ == nullptr) return false;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    return in_ && out_ && jack_set_process_callback(client_, &PassThrough::process, this) == 0 &&
           jack_activate(client_) == 0 && jack_connect(client_, from.c_str(), jack_port_name(in_)) == 0 &&
           (to.empty() || jack_connect(client_, jack_port_name(out_), to.c_str()) == 0);
  }
  ~PassThrough() {
    if (client_) jack_client_close(client_);
  }

  const Durations& durations() const { return durations_; }

private:
  static int process(jack_nframes_t frames, void* argument) {
    auto& self = *static_cast<PassThrough*>(argument);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::copy_n(static_cast<const float*>(jack_port_get_buffer(self.in_, frames)), frames,
                static_cast<float*>(jack_port_get_buffer(self.out_, frames)));
    clock_gettime(CLOCK_MONOTONIC, &end);
    self.durations_.add((end.tv_sec - start.tv_sec) * 1'000'000L + (end.tv_nsec - start.tv_nsec) / 1'000L);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  Durations durations_;
};

}  // namespace live_bench
