#pragma once
// The update feed ("appcast"): an RSS 2.0 document whose items each offer one version.
//
//   <rss version="2.0" xmlns:ravo="urn:ravo-tone:updates">
//     <channel>
//       <item>
//         <ravo:version>1.5.0</ravo:version>                 required: dotted numbers
//         <ravo:displayVersion>1.5</ravo:displayVersion>     optional: shown to the guitarist
//         <enclosure url="https://…/RavoTone-1.5.0.tar.gz"/> optional: where the guitarist downloads it
//       </item>
//     </channel>
//   </rss>
//
// Items without a readable version are skipped. The feed is only read after its signature has
// been checked, so it is trusted text; still no network access or entity expansion is allowed.
//
// Pure functions; any thread. Never throws.
#include "ravo/outcome.h"
#include "ravo/updates/updater.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::updates {

inline constexpr const char* kAppcastNamespace = "urn:ravo-tone:updates";
inline constexpr const char* kFeedUnreadable = "The update feed could not be read.";

// The offered versions in the order the feed lists them; `kFeedUnreadable` when the text is not
// an RSS document with a channel.
Outcome<std::vector<OfferedVersion>> readAppcast(std::string_view feed);

// Dotted numbers ("1.10.2"); nothing for anything else. Missing trailing parts count as 0, so
// "1.5" and "1.5.0" are the same version.
std::optional<std::vector<unsigned long>> readVersion(std::string_view text);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`.
int compareVersions(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b);

// The newest item strictly newer than `running`, or nothing. A running version that cannot be
// read counts as version 0, so that a build with a broken version can still learn of a fix.
std::optional<OfferedVersion> newerThan(const std::vector<OfferedVersion>& offered, std::string_view running);

}  // namespace ravo::updates
