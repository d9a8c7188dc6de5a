#pragma once
// Our update framework: it fetches the signed feed over HTTPS, checks the feed's Ed25519
// signature against the configured public key, and compares the newest offered version with the
// running one. It never downloads or installs anything.
//
// The signature is detached: the Base64 text of the 64-byte Ed25519 signature of the feed's exact
// bytes, served at the feed's address with ".sig" appended (…/appcast.xml.sig).
//
// Threads: created, started, asked and destroyed on the main thread. Each check runs on a worker
// thread of its own, which touches only its own copies and the network; its outcome is handed to
// `postToMain` and the delegate hears it from there, on the main thread. Destroying the updater
// cancels a check under way (the transfer stops within about a second) and waits for its thread;
// an outcome already posted is then dropped.
//
// Certificate verification is always on. The test options below exist only for tests that talk to
// a local server; production never sets them from outside input.
#include "ravo/updates/update_configuration.h"
#include "ravo/updates/updater.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ravo::updates {

// The framework's own error domain and its one code: the sentence says what went wrong.
inline constexpr const char* kFeedErrorDomain = "RavoUpdateFeed";
inline constexpr int kFeedErrorCode = 1;
inline constexpr const char* kFeedUnreachable = "The update feed could not be reached.";
inline constexpr const char* kFeedCertificateRefused = "The update server's certificate could not be verified.";
inline constexpr const char* kFeedNotServed = "The update server did not send the feed.";
inline constexpr const char* kFeedTooLarge = "The update feed is larger than allowed.";
inline constexpr const char* kFeedUnsigned = "The update feed carries no signature.";
inline constexpr const char* kFeedSignatureInvalid = "The update feed's signature does not match the update key.";
inline constexpr const char* kFeedKeyUnusable = "The update key cannot be used.";

// Appended to the feed's address to find its signature.
inline constexpr const char* kFeedSignatureSuffix = ".sig";

// Hands work to the main thread; callable from any thread.
using PostToMain = std::function<void(std::function<void()>)>;

struct FeedTestOptions {
  std::optional<std::filesystem::path> caFile;  // trusted certificate authorities instead of the system's
  std::optional<std::string> connectTo;         // curl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
};

// `runningVersion` is the bundle's short version.
std::unique_ptr<Updater> makeFeedUpdater(const RavoUpdateConfiguration& configuration, UpdaterDelegate& delegate,
                                         std::string runningVersion, PostToMain postToMain,
                                         FeedTestOptions testOptions = {});

}  // namespace ravo::updates
