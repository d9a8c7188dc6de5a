#pragma once
// The three pages of the maker's website that a click in the workspace opens in the user's own
// browser. Only these exact addresses leave the application; anything else the page links to
// stays confined (and is cancelled unless it is the service itself).
//
// Pure after construction; main thread.
#include <array>
#include <string>
#include <string_view>

namespace ravo::desktop {

inline constexpr const char* kAppPagePath = "/app/";
inline constexpr const char* kSchoolPagePath = "/school/";
inline constexpr const char* kFeedbackPagePath = "/feedback/?product=Ravo%20Tone";

class WebsiteLinkPolicy {
public:
  // `host` is the maker's website host, from the build's configuration (for example
  // "www.example.com"); the scheme is always https.
  explicit WebsiteLinkPolicy(std::string_view host);

  // True when `url` is exactly one of the three addresses: nothing added (no fragment, no extra
  // query), nothing left out, no other case.
  bool allows(std::string_view url) const;

  const std::array<std::string, 3>& addresses() const { return addresses_; }

private:
  std::array<std::string, 3> addresses_;
};

}  // namespace ravo::desktop
