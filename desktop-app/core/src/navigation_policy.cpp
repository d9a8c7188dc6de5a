/*
 * Sorts a navigation into download, open in browser, allow or cancel; the first rule that matches
 * wins, and cancel is the fallback.
 */
#include "ravo/desktop/navigation_policy.h"

namespace ravo::desktop {

namespace {
constexpr std::string_view kBlobPrefix = "blob:";

// The page's downloads are blob URLs minted by the service's own page.
bool isServiceBlob(const std::string& url, const Url& origin) {
  // The closing "/" ends the port: without it an origin on port 80 would also match one on port
  // 8080.
  const std::string prefix = std::string(kBlobPrefix) + origin.text + "/";
  return url.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

NavigationDecision decideNavigation(const NavigationAction& action, const std::optional<Url>& origin,
                                    const WebsiteLinkPolicy& links) {
  if (action.url.empty()) return NavigationDecision::cancel;
  if (action.isDownload && origin && isServiceBlob(action.url, *origin)) return NavigationDecision::download;
  // Comes before the origin test, so website links work even before the service is ready.
  if (action.isLinkClick && links.allows(action.url)) return NavigationDecision::openInBrowser;
  if (!origin) return NavigationDecision::cancel;
  const auto target = parseUrl(action.url);
  if (target && sameOrigin(*target, *origin)) return NavigationDecision::allow;
  return NavigationDecision::cancel;
}

}  // namespace ravo::desktop
