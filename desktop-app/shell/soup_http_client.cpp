#include "soup_http_client.h"

#include <libsoup/soup.h>

#include <utility>

namespace ravo::desktop::shell {

namespace {

struct PendingReply {
  SoupMessage* message;
  HttpClient::ReplyHandler done;
};

void replyArrived(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  std::optional<std::string> body;
  // Any completed exchange carries data, whatever its status; only a transport failure gives none.
  if (bytes != nullptr) {
    gsize size = 0;
    const auto* bytesData = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    body = std::string(bytesData == nullptr ? "" : bytesData, size);
    g_bytes_unref(bytes);
  }
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (pending->done && !cancelled) pending->done(std::move(body));
  g_object_unref(pending->message);
  delete pending;
}

}  // namespace

SoupHttpClient::SoupHttpClient()
    : session_(soup_session_new_with_options("timeout", kHttpTimeoutSeconds, "proxy-resolver", nullptr, nullptr)),
      cancellable_(g_cancellable_new()) {}

SoupHttpClient::~SoupHttpClient() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_object_unref(session_);
}

void SoupHttpClient::post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                          ReplyHandler done) {
  send(SOUP_METHOD_POST, url, headers, &body, false, std::move(done));
}

void SoupHttpClient::get(const std::string& url, const HttpHeaders& headers, bool ignoreCache, ReplyHandler done) {
  send(SOUP_METHOD_GET, url, headers, nullptr, ignoreCache, std::move(done));
}

void SoupHttpClient::send(const char* method, const std::string& url, const HttpHeaders& headers,
                          const std::string* body, bool ignoreCache, ReplyHandler done) {
  SoupMessage* message = soup_message_new(method, url.c_str());
  if (message == nullptr) {
    // Not a URL libsoup accepts: the same as a request that brought no data.
    if (done) done(std::nullopt);
    return;
  }
  if (body != nullptr) {
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    soup_message_set_request_body_from_bytes(message, nullptr, bytes);
    g_bytes_unref(bytes);
  }
  SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message);
  for (const auto& [name, value] : headers) soup_message_headers_replace(requestHeaders, name.c_str(), value.c_str());
  if (ignoreCache) soup_message_headers_replace(requestHeaders, "Cache-Control", "no-cache");
  // One connection per request: the service's shutdown waits for every open connection, and an
  // idle kept-alive one of ours would hold up its exit after app/shutdown.
  soup_message_headers_replace(requestHeaders, "Connection", "close");

  soup_session_send_and_read_async(session_, message, G_PRIORITY_DEFAULT, cancellable_, replyArrived,
                                   new PendingReply{message, std::move(done)});
}

}  // namespace ravo::desktop::shell
