// Loaded into the song engine with LD_PRELOAD by bench-live-soak: times every JACK process
// callback the program registers and, when it exits, writes how long they took (microseconds:
// count, median, p99, max) to the file named by RAVO_PROCESS_TIMES_REPORT. The clock is read
// through the vDSO, so timing adds no system call to the real-time thread.
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

constexpr int kBuckets = 20'000;  // one per microsecond, the last holds everything longer
std::array<std::atomic<unsigned long>, kBuckets> histogram{};
std::atomic<unsigned long> longest{0};

struct Registration {
  JackProcessCallback callback = nullptr;
  void* argument = nullptr;
};
constexpr int kMostRegistrations = 64;
Registration registrations[kMostRegistrations];
std::atomic<int> registered{0};

long microsecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000L + (now.tv_nsec - start.tv_nsec) / 1'000L;
}

int trampoline(jack_nframes_t frames, void* argument) {
  auto* registration = static_cast<Registration*>(argument);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int result = registration->callback(frames, registration->argument);
  const long took = microsecondsSince(start);
  const auto bucket = static_cast<size_t>(took < 0 ? 0 : (took >= kBuckets ? kBuckets - 1 : took));
  histogram[bucket].fetch_add(1, std::memory_order_relaxed);
  unsigned long seen = longest.load(std::memory_order_relaxed);
  while (static_cast<unsigned long>(took) > seen &&
         !longest.compare_exchange_weak(seen, static_cast<unsigned long>(took), std::memory_order_relaxed)) {
  }
  return result;
}

long quantile(unsigned long total, double share) {
  const auto wanted = static_cast<unsigned long>(share * double(total));
  unsigned long seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += histogram[i].load();
    if (seen > wanted) return i;
  }
  return kBuckets - 1;
}

__attribute__((destructor)) void writeReport() {
  const char* path = std::getenv("RAVO_PROCESS_TIMES_REPORT");
  if (path == nullptr) return;
  unsigned long total = 0;
  for (const auto& bucket : histogram) total += bucket.load();
  if (FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%lu %ld %ld %lu\n", total, quantile(total, 0.5), quantile(total, 0.99), longest.load());
    std::fclose(file);
  }
}

}  // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* argument) {
  using Real = int (*)(jack_client_t*, JackProcessCallback, void*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
  const int index = registered.fetch_add(1);
  if (index >= kMostRegistrations) return real(client, callback, argument);
  registrations[index] = Registration{callback, argument};
  return real(client, trampoline, &registrations[index]);
}
