#pragma once
// The real RavoToneService started from the build's bundle layout, on port 0 with a private data
// folder, the way the desktop application starts it; and an HTTP client that speaks to it with
// the session headers.
#include <chrono>
#include <filesystem>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ravo::service::testing {

using Json = nlohmann::json;

inline const std::string kServicePath = RAVO_SERVICE_PATH;

// A private temporary folder, removed afterwards.
class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

class ServiceProcess {
public:
  // Starts the service with exactly `arguments` (no program name); `program` is the build's
  // service unless a test runs a copy placed in a bundle of its own.
  explicit ServiceProcess(const std::vector<std::string>& arguments, const std::string& program = kServicePath);
  // The desktop application's arguments, "--data-dir" `data` appended.
  static std::vector<std::string> desktopArguments(const std::filesystem::path& readyFile, const std::filesystem::path& data,
                                                   pid_t parent);
  ~ServiceProcess();

  // The ready file's object once one is written, or nothing after `timeout`.
  std::optional<Json> waitReady(const std::filesystem::path& readyFile,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit status once the process ended (-1 for a signal), or nothing after `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Reply {
  int status = 0;
  Json body;
  std::string raw;
  std::string contentType;
};

// The reply of a finished request (status 0 when none came), its JSON body parsed when it has one.
Reply replyOf(const httplib::Result& result);

// Speaks to a running service with the token and origin it announced.
class ServiceClient {
public:
  explicit ServiceClient(const Json& ready);
  ServiceClient(std::string origin, std::string token);

  Reply get(const std::string& path) const;
  Reply post(const std::string& path, const Json& body = Json::object()) const;
  // Any request, with exactly the headers given.
  Reply send(const std::string& method, const std::string& path, const httplib::Headers& headers,
             const std::string& body = {}) const;
  // Polls `statePath` until its "job" with the id of `reply`'s job is no longer pending.
  Json waitJob(const std::string& statePath, const Reply& reply,
               std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
  // Uploads bytes in chunks of `chunk` bytes; returns the upload id.
  std::string upload(const std::string& name, const std::string& bytes, size_t chunk = 512 * 1024) const;

  const std::string& origin() const { return origin_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }

private:
  std::string origin_, token_;
  int port_ = 0;
};

// A 16-bit mono WAV of a sine, as bytes.
std::string sineWav(double seconds, int rate, double frequency, double amplitude, int channels = 1);

}  // namespace ravo::service::testing
