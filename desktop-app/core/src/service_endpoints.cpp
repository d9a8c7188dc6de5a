/*
 * Builds the addresses and headers for calls to the service, with the session token in both header
 * sets and the origin and JSON type added for posts.
 */
#include "ravo/desktop/service_endpoints.h"

namespace ravo::desktop {

namespace {
constexpr const char* kSessionHeader = "X-Session";
constexpr const char* kOriginHeader = "Origin";
constexpr const char* kContentTypeHeader = "Content-Type";
constexpr const char* kJsonContentType = "application/json";
}  // namespace

std::string serviceEndpointUrl(const std::string& origin, std::string_view path) {
  return origin + "/" + std::string(path);
}

HttpHeaders serviceSessionHeaders(const std::string& token) { return {{kSessionHeader, token}}; }

HttpHeaders servicePostHeaders(const std::string& origin, const std::string& token) {
  return {{kSessionHeader, token}, {kOriginHeader, origin}, {kContentTypeHeader, kJsonContentType}};
}

}  // namespace ravo::desktop
