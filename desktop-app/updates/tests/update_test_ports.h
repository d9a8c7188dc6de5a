#pragma once
// Fakes of the update controller's ports for the tests: a page that records its scripts, a clock
// stopped at 2026-01-31T14:05:09Z, timers fired by hand, an identity check with a set answer and
// a URL opener that only records. In an unnamed namespace: each test file has its own copy.
#include "ravo/updates/ravo_updates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using ravo::updates::IdentityVerifier;
using ravo::updates::RepeatingTimers;
using ravo::updates::UrlOpener;
using ravo::updates::WallClock;

inline constexpr const char* kEventStart = "window.dispatchEvent(new CustomEvent('ravo-update-state',{detail:";
constexpr const char* kEventEnd = "}))";
// 2026-01-31T14:05:09Z.
constexpr std::chrono::seconds kNowSinceEpoch{1769868309};

class RecordingPage final : public ravo::desktop::PageScriptRunner {
public:
  void runPageScript(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

class FixedClock final : public WallClock {
public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(kNowSinceEpoch);
  }
};

class ManualTimers final : public RepeatingTimers {
public:
  struct Timer {
    std::chrono::seconds interval;
    std::function<void()> tick;
    bool cancelled = false;
  };
  class Handle final : public ravo::desktop::TimerHandle {
  public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    ~Handle() override { cancel(); }
    void cancel() override { timer_->cancelled = true; }

  private:
    std::shared_ptr<Timer> timer_;
  };

  std::unique_ptr<ravo::desktop::TimerHandle> every(std::chrono::seconds interval, std::function<void()> tick) override {
    timers.push_back(std::make_shared<Timer>(Timer{interval, std::move(tick)}));
    return std::make_unique<Handle>(timers.back());
  }
  void fireAll() {
    for (const auto& timer : timers) {
      if (!timer->cancelled) timer->tick();
    }
  }
  std::vector<std::shared_ptr<Timer>> timers;
};

class ScriptedIdentity final : public IdentityVerifier {
public:
  bool verifyIdentity(const std::filesystem::path& bundle, const std::string& team,
                      const std::string& key) override {
    asked.push_back(bundle.string() + " " + team + " " + key);
    return verified;
  }
  bool verified = true;
  std::vector<std::string> asked;
};

class RecordingOpener final : public UrlOpener {
public:
  void open(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

// The state objects the page received, each checked for what every one of them must carry.
inline std::vector<nlohmann::json> publishedStates(const RecordingPage& page, const std::string& version) {
  std::vector<nlohmann::json> states;
  const size_t start = std::string(kEventStart).size();
  for (const std::string& script : page.scripts) {
    EXPECT_EQ(script.rfind(kEventStart, 0), 0u);
    EXPECT_EQ(script.substr(script.size() - 3), kEventEnd);
    nlohmann::json state = nlohmann::json::parse(script.substr(start, script.size() - start - 3));
    EXPECT_EQ(state.size(), 12u) << state.dump();
    EXPECT_EQ(state["reviewing"], false);
    EXPECT_EQ(state["restart_required"], false);
    EXPECT_EQ(state["rollback_ready"], false);
    EXPECT_EQ(state["version"], version);
    states.push_back(std::move(state));
  }
  return states;
}

}  // namespace
