/*
 * Compares request values with strings built once from the token and port; an empty result lets
 * the request through, and a Refusal carries the HTTP status and message.
 */
#include "access_guard.h"

#include "session_token.h"

namespace ravo::service {

AccessGuard::AccessGuard(std::string token, int port)
    : token_(std::move(token)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      host_("127.0.0.1:" + std::to_string(port)) {}

std::optional<Refusal> AccessGuard::checkHost(std::string_view host) const {
  if (host != host_) return Refusal{421, kWrongHostMessage};
  return std::nullopt;
}

std::optional<Refusal> AccessGuard::checkApi(std::string_view session, bool changesState,
                                             std::string_view requestOrigin, bool hasOrigin) const {
  if (!tokenMatches(session, token_)) return Refusal{401, kMissingSessionMessage};
  // A state change without an Origin is refused like a foreign one; reads skip this check.
  if (changesState && (!hasOrigin || requestOrigin != origin_)) return Refusal{403, kForeignOriginMessage};
  return std::nullopt;
}

}  // namespace ravo::service
