// Loaded into a program under test with LD_PRELOAD: counts the memory allocations, frees and mutex
// locks made while a JACK process callback runs, and writes the counts to the file named by
// RAVO_REALTIME_GUARD_REPORT when the program exits. The live path must leave the last two at 0.
//
// The guard wraps the callback a program registers with jack_set_process_callback in a trampoline
// that marks the calling thread; the allocator and lock entry points count only on marked threads.
// glibc's own entry points (__libc_malloc and friends) do the real work, so nothing here allocates.
#include <jack/jack.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

int trampoline(jack_nframes_t frames, void* argument) {
  auto* registration = static_cast<Registration*>(argument);
  ++insideProcess;
  callbacks.fetch_add(1, std::memory_order_relaxed);
  const int result = registration->callback(frames, registration->argument);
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
    std::fprintf(file, "callbacks %lu\nallocations %lu\nlocks %lu\n", callbacks.load(), allocations.load(),
                 locks.load());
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
