/*
 * Checks how the registry finds components and makes units from them, with both in-process
 * subclasses and a folder of component files. A lookup starts from a description in which zero
 * fields act as wildcards; instantiation delivers either a unit or an error text through a
 * completion that runs on another thread. Result bridges that gap: its completion stores the
 * outcome under a mutex, and the test blocks in wait() before it reads any field.
 */
#include "ravo/four_char_code.h"
#include "ravo/platform/component_registry.h"
#include "test_units.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ravo::platform {
namespace {

const ComponentDescription kSilence{code("test"), code("slnt"), code("Ravs"), 0, 0};

struct Result {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::shared_ptr<AudioUnit> unit;
  std::string error;
  std::thread::id thread;

  // The callback captures this, so the Result has to outlive it. Each test asserts on wait()
  // before its Result goes out of scope.
  ComponentRegistry::Completion completion() {
    return [this](std::shared_ptr<AudioUnit> u, std::string e) {
      std::lock_guard lock(mutex);
      unit = std::move(u);
      error = std::move(e);
      thread = std::this_thread::get_id();
      finished = true;
      // Notifying with the mutex still held keeps the waiter from returning, and the Result from
      // being destroyed, while the condition variable is in use.
      done.notify_all();
    };
  }
  bool wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a completion that ran before wait() was called, as well as spurious
    // wakeups. After ten seconds it yields false instead of hanging the run.
    return done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; });
  }
};

TEST(ComponentRegistry, FindsInProcessClassesFirstAndInstantiatesOnAnotherThread) {
  ComponentRegistry registry(TEST_COMPONENTS_DIR);
  registry.registerSubclass([] { return std::make_unique<testing::GainUnit>(); }, kSilence, "In-process", 7);
  auto found = registry.findNext({code("test"), 0, 0, 0, 0});  // zero fields match anything
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "In-process");
  EXPECT_EQ(found->version, 7u);
  EXPECT_TRUE(found->file.empty());

  Result result;
  registry.instantiate(kSilence, result.completion());
  ASSERT_TRUE(result.wait());
  ASSERT_NE(result.unit, nullptr);
  EXPECT_NE(dynamic_cast<testing::GainUnit*>(result.unit.get()), nullptr);
  EXPECT_NE(result.thread, std::this_thread::get_id());
}

TEST(ComponentRegistry, LoadsComponentFilesInNameOrderAndSkipsOtherFiles) {
  ComponentRegistry registry(TEST_COMPONENTS_DIR);
  auto found = registry.findNext(kSilence);
  ASSERT_TRUE(found.has_value());
  // "a-silence-v2.so" comes before "b-silence-v3.so"; "0-not-a-component.so" and "readme.txt"
  // are not components.
  EXPECT_EQ(std::filesystem::path(found->file).filename(), "a-silence-v2.so");
  // The version 3 file matches the same description, yet version 2 is expected: file name order
  // decides, not the highest version.
  EXPECT_EQ(found->version, 2u);
  EXPECT_EQ(found->name, "Test:Silence");

  Result result;
  registry.instantiate(kSilence, result.completion());
  ASSERT_TRUE(result.wait());
  ASSERT_NE(result.unit, nullptr);
  EXPECT_EQ(result.unit->componentVersion(), 2u);
  EXPECT_EQ(result.unit->componentDescription(), kSilence);
}

TEST(ComponentRegistry, ReportsWhatCannotBeMade) {
  ComponentRegistry registry(TEST_COMPONENTS_DIR);
  Result missing;
  registry.instantiate({code("none"), code("none"), code("none"), 0, 0}, missing.completion());
  ASSERT_TRUE(missing.wait());
  EXPECT_EQ(missing.unit, nullptr);
  EXPECT_EQ(missing.error, "The audio component could not be found.");

  // The factory's exception must not escape on the instantiating thread; its what() text becomes
  // the completion's error, with a null unit.
  registry.registerSubclass([]() -> std::unique_ptr<AudioUnit> { throw std::runtime_error("Refused."); },
                            {code("fail"), code("fail"), code("fail"), 0, 0}, "Failing", 1);
  Result refused;
  registry.instantiate({code("fail"), code("fail"), code("fail"), 0, 0}, refused.completion());
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.unit, nullptr);
  EXPECT_EQ(refused.error, "Refused.");
}

TEST(ComponentRegistry, EmptyOrMissingFolderFindsNothing) {
  ComponentRegistry registry("/nonexistent/components");
  EXPECT_FALSE(registry.findNext(kSilence).has_value());
}

}  // namespace
}  // namespace ravo::platform
