// The plug-in's full state converted between binary property-list bytes and the dictionary the
// audio unit takes: read (restore) and write (capture) of a state holding one array, or one
// dictionary, of 10,000 and of 100,000 text entries. Prints the cost per entry at both sizes and
// their ratio: near 1 means the conversion grows linearly with the state.
#include "snapshot/full_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace ravo;
using platform::plist::Array;
using platform::plist::Dictionary;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSmall = 10'000;
constexpr size_t kLarge = 100'000;
// Each size converts about a million entries in all, so both are timed over a similar span.
constexpr size_t kEntriesPerSize = 1'000'000;

std::string entryText(size_t i) { return "tone " + std::to_string(i); }

Dictionary arrayState(size_t entries) {
  Array array;
  array.reserve(entries);
  for (size_t i = 0; i < entries; ++i) array.emplace_back(entryText(i));
  return Dictionary{{"entries", std::move(array)}};
}

Dictionary dictionaryState(size_t entries) {
  Dictionary inner;
  for (size_t i = 0; i < entries; ++i) inner.emplace(entryText(i), entryText(i));
  return Dictionary{{"entries", std::move(inner)}};
}

// The best of several runs, in nanoseconds per entry.
double nanosecondsPerEntry(size_t entries, const std::function<void()>& convert) {
  const size_t runs = std::max<size_t>(3, kEntriesPerSize / entries);
  double best = 0;
  for (size_t run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    convert();
    const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (run == 0 || elapsed < best) best = elapsed;
  }
  return best / static_cast<double>(entries);
}

std::vector<uint8_t> bytesOf(const Dictionary& state) {
  auto bytes = fullStateToBytes(state);
  if (!bytes) {
    std::fprintf(stderr, "cannot write the state: %s\n", bytes.error().c_str());
    std::exit(1);
  }
  return std::move(bytes).value();
}

void readState(const std::vector<uint8_t>& bytes) {
  auto state = fullStateFromBytes(bytes);
  if (!state) {
    std::fprintf(stderr, "cannot read the state: %s\n", state.error().c_str());
    std::exit(1);
  }
}

void report(const char* what, Dictionary (*make)(size_t)) {
  double reading[2] = {};
  double writing[2] = {};
  const size_t sizes[2] = {kSmall, kLarge};
  for (int i = 0; i < 2; ++i) {
    const Dictionary state = make(sizes[i]);
    const std::vector<uint8_t> bytes = bytesOf(state);
    reading[i] = nanosecondsPerEntry(sizes[i], [&] { readState(bytes); });
    writing[i] = nanosecondsPerEntry(sizes[i], [&] { bytesOf(state); });
  }
  std::printf("  read  %-12s %10.1f %10.1f %8.2f\n", what, reading[0], reading[1], reading[1] / reading[0]);
  std::printf("  write %-12s %10.1f %10.1f %8.2f\n", what, writing[0], writing[1], writing[1] / writing[0]);
}

}  // namespace

int main() {
  std::printf("full state conversion, ns per entry (best run):\n");
  std::printf("  %-18s %10zu %10zu %8s\n", "", kSmall, kLarge, "ratio");
  report("array", arrayState);
  report("dictionary", dictionaryState);
  return 0;
}
