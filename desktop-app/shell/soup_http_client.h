#pragma once
// The core's HTTP client on libsoup 3. Requests run asynchronously on the main context, so
// replies arrive on the main thread without a hand-over. The service listens on the loopback
// address only, so the session never goes through a proxy.
//
// Main thread only. Errors are never reported: a GET without data answers nothing, a POST's
// outcome is dropped unless the caller asked for the reply.
#include "ravo/desktop/platform_ports.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _GCancellable GCancellable;

namespace ravo::desktop::shell {

// How long a request may wait for the service before it counts as failed.
inline constexpr unsigned kHttpTimeoutSeconds = 60;

class SoupHttpClient final : public HttpClient {
public:
  SoupHttpClient();
  ~SoupHttpClient() override;
  SoupHttpClient(const SoupHttpClient&) = delete;
  SoupHttpClient& operator=(const SoupHttpClient&) = delete;

  void post(const std::string& url, const HttpHeaders& headers, const std::string& body,
            ReplyHandler done) override;
  void get(const std::string& url, const HttpHeaders& headers, bool ignoreCache, ReplyHandler done) override;

private:
  void send(const char* method, const std::string& url, const HttpHeaders& headers, const std::string* body,
            bool ignoreCache, ReplyHandler done);

  SoupSession* session_;
  GCancellable* cancellable_;  // cancelled at destruction: no reply reaches a gone client's callers
};

}  // namespace ravo::desktop::shell
