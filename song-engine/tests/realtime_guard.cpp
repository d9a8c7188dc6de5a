// Loaded into a program under test with LD_PRELOAD: counts the memory allocations, frees and mutex
// locks made while a JACK process callback runs, times each callback, and writes the counts and the
// times (median, p99 and longest, in microseconds) to the file named by RAVO_REALTIME_GUARD_REPORT
// when the program exits, one "key value" per line. The live path must leave allocations and locks
// at 0; the times are what bench-live-soak reports. The clock is read through the vDSO, so timing
// adds no system call to the real-time thread.
//
// The guard wraps the callback a program registers with jack_set_process_callback in a trampoline
// that marks the calling thread; the allocator and lock entry points count only on marked threads.
// glibc's own entry points (__libc_malloc and friends) do the real work, so nothing here allocates.
#include <jack/jack.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

thread_local int insideProcess = 0;
std::atomic<unsigned long> callbacks{0};
std::atomic<unsigned long> allocations{0};
std::atomic<unsigned long> locks{0};

struct Registration {
  JackProcessCallback callback = nullptr;
  void* argument = nullptr;
};
constexpr int kMostRegistrations = 64;
Registration registrations[kMostRegistrations];
std::atomic<int> registered{0};

// Callback durations, one bucket per microsecond; the last holds everything longer.
constexpr long kBuckets = 20'000;
std::atomic<unsigned long> durations[kBuckets];
std::atomic<unsigned long> longest{0};

long microsecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000L + (now.tv_nsec - start.tv_nsec) / 1'000L;
}

void recordDuration(long micros) {
  durations[micros < 0 ? 0 : (micros >= kBuckets ? kBuckets - 1 : micros)].fetch_add(1, std::memory_order_relaxed);
  unsigned long seen = longest.load(std::memory_order_relaxed);
  const auto took = static_cast<unsigned long>(micros < 0 ? 0 : micros);
  while (took > seen && !longest.compare_exchange_weak(seen, took, std::memory_order_relaxed)) {
  }
}

// The duration below which `share` of all callbacks took.
long quantile(unsigned long total, double share) {
  const auto wanted = static_cast<unsigned long>(share * double(total));
  unsigned long seen = 0;
  for (long i = 0; i < kBuckets; ++i) {
    seen += durations[i].load();
    if (seen > wanted) return i;
  }
  return kBuckets - 1;
}

int trampoline(jack_nframes_t frames, void* argument) {
  auto* registration = static_cast<Registration*>(argument);
  ++insideProcess;
  callbacks.fetch_add(1, std::memory_order_relaxed);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int result = registration->callback(frames, registration->argument);
  recordDuration(microsecondsSince(start));
  --insideProcess;
  return result;
}

using MutexLock = int (*)(pthread_mutex_t*);
std::atomic<MutexLock> realMutexLock{nullptr};

void countAllocation() {
  if (insideProcess) allocations.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((destructor)) void writeReport() {
  const char* path = std::getenv("RAVO_REALTIME_GUARD_REPORT");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "w")) {
    const unsigned long total = callbacks.load();
    std::fprintf(file, "callbacks %lu\nallocations %lu\nlocks %lu\nmedian_us %ld\np99_us %ld\nlongest_us %lu\n", total,
                 allocations.load(), locks.load(), quantile(total, 0.5), quantile(total, 0.99), longest.load());
    std::fclose(file);
  }
}

}  // namespace

extern "C" {

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* argument) {
  using Real = int (*)(jack_client_t*, JackProcessCallback, void*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
  const int slot = registered.fetch_add(1);
  if (slot >= kMostRegistrations) return real(client, callback, argument);  // unguarded, but working
  registrations[slot] = Registration{callback, argument};
  return real(client, trampoline, &registrations[slot]);
}

void* malloc(size_t size) {
  countAllocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  countAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  countAllocation();
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** into, size_t alignment, size_t size) {
  countAllocation();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return 12;  // ENOMEM
  *into = pointer;
  return 0;
}

void free(void* pointer) {
  countAllocation();
  __libc_free(pointer);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  // No function-local static here: its guard could itself take a mutex. Two threads resolving
  // at once store the same pointer.
  MutexLock real = realMutexLock.load(std::memory_order_relaxed);
  if (real == nullptr) {
    real = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    realMutexLock.store(real, std::memory_order_relaxed);
  }
  if (insideProcess) locks.fetch_add(1, std::memory_order_relaxed);
  return real(mutex);
}

}  // extern "C"
