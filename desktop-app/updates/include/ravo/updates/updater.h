#pragma once
// What the update controller asks of an update framework, and the questions the framework asks
// back. The framework is information-only: it learns whether a newer version is offered and never
// downloads or installs anything.
//
// Main thread only: every call into an Updater and every delegate call it makes happens on the
// main thread. A framework that does its work elsewhere hands the results back first. One check
// delivers, in this order: at most one of `foundValidUpdate` / `foundNoUpdate`, then exactly one
// `cycleFinished`; a check refused by `mayStartCheck` or `shouldProceed` delivers only
// `cycleFinished` with that refusal.
#include "ravo/desktop/url.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ravo::updates {

struct RavoUpdateConfiguration;

// The only kind our framework runs is `information`; `install` exists so that a delegate can say
// no to it.
enum class CheckKind { information, install };

// An error crossing between framework and controller: a domain, a code and one sentence.
struct UpdateError {
  std::string domain;
  int code = 0;
  std::string description;
};

// One version the feed offers.
struct OfferedVersion {
  std::string version;         // compared with the running version
  std::string displayVersion;  // shown to the guitarist
  std::optional<desktop::Url> downloadUrl;  // absent when the feed gives none, or none that parses
};

class UpdaterDelegate {
public:
  virtual ~UpdaterDelegate() = default;
  // Nothing when the check may start; otherwise the refusal that ends the cycle.
  virtual std::optional<UpdateError> mayStartCheck(CheckKind kind) = 0;
  // Nothing when the found version may be reported; otherwise the refusal that ends the cycle.
  virtual std::optional<UpdateError> shouldProceed(CheckKind kind, const OfferedVersion& offered) = 0;
  virtual void foundValidUpdate(const OfferedVersion& offered) = 0;
  virtual void foundNoUpdate() = 0;
  virtual void cycleFinished(const std::optional<UpdateError>& error) = 0;
};

class Updater {
public:
  virtual ~Updater() = default;
  // Gets ready to check; the error when it cannot. Called once, before any check.
  virtual std::optional<UpdateError> start() = 0;
  // False while a check is under way.
  virtual bool canCheckForUpdates() const = 0;
  // Starts an information-only check; its outcome arrives through the delegate.
  virtual void checkForUpdateInformation() = 0;
};

// Creates the framework for a configuration, not yet started. The delegate outlives the updater.
using UpdaterFactory =
    std::function<std::unique_ptr<Updater>(const RavoUpdateConfiguration& configuration, UpdaterDelegate& delegate)>;

}  // namespace ravo::updates
