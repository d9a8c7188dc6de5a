#pragma once
// What the workspace window does with each navigation the page or the user starts. The view shows
// the local service and nothing else: the page's own downloads are saved, a click on one of the
// maker's pages goes to the browser, and every other address is cancelled silently.
//
// Pure; main thread (the web view's navigation callback).
#include "ravo/desktop/url.h"
#include "ravo/desktop/website_links.h"

#include <optional>
#include <string>

namespace ravo::desktop {

enum class NavigationDecision { cancel, download, openInBrowser, allow };

struct NavigationAction {
  std::string url;           // the request's absolute text; empty when the action has no URL
  bool isDownload = false;   // the view marked the action as a download
  bool isLinkClick = false;  // the user activated a link (not a script navigation or a reload)
};

// `origin` is the service origin, absent until the service is ready: before then every navigation
// is cancelled.
NavigationDecision decideNavigation(const NavigationAction& action, const std::optional<Url>& origin,
                                    const WebsiteLinkPolicy& links);

}  // namespace ravo::desktop
