#pragma once
// Who may talk to the service. Only pages of the service's own origin, holding the session
// token, may use the API; requests addressed to any other host name are refused outright, so a
// web page that rebinds its own name to 127.0.0.1 cannot reach even the static files.
#include <optional>
#include <string>
#include <string_view>

namespace ravo::service {

struct Refusal {
  int status;
  std::string_view message;
};

class AccessGuard {
public:
  AccessGuard(std::string token, int port);

  const std::string& origin() const { return origin_; }
  const std::string& token() const { return token_; }

  // The Host header must name the service itself: "127.0.0.1:PORT".
  std::optional<Refusal> checkHost(std::string_view host) const;
  // An API request: the token always, the origin too when it may change something.
  std::optional<Refusal> checkApi(std::string_view session, bool changesState, std::string_view requestOrigin,
                                  bool hasOrigin) const;

private:
  std::string token_;
  std::string origin_;
  std::string host_;
};

inline constexpr std::string_view kWrongHostMessage = "This address is not served here.";
inline constexpr std::string_view kMissingSessionMessage = "Open the workspace from the link Ravo Tone gave you.";
inline constexpr std::string_view kForeignOriginMessage = "Requests from other sites are not accepted.";

}  // namespace ravo::service
