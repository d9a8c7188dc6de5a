/*
 * Lets through just three page addresses on one https host, built once from the host name.
 */
#include "ravo/desktop/website_links.h"

#include <algorithm>

namespace ravo::desktop {

namespace {
constexpr std::string_view kHttps = "https://";
}  // namespace

WebsiteLinkPolicy::WebsiteLinkPolicy(std::string_view host) {
  const std::string base = std::string(kHttps) + std::string(host);
  addresses_ = {base + kAppPagePath, base + kSchoolPagePath, base + kFeedbackPagePath};
}

bool WebsiteLinkPolicy::allows(std::string_view url) const {
  // The whole text must match, so an added query, fragment or trailing slash is refused.
  return std::find(addresses_.begin(), addresses_.end(), url) != addresses_.end();
}

}  // namespace ravo::desktop
