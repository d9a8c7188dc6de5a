/*
 * Builds the about box title and description; a channel that is not a string, such as null, gets
 * the private build note.
 */
#include "ravo/desktop/about_box.h"

namespace ravo::desktop {

AboutText aboutText(const std::string& shortVersion, const nlohmann::json& channel) {
  const bool candidate = channel.is_string() && channel.get_ref<const std::string&>() == kCandidateChannel;
  return {kAboutTitlePrefix + shortVersion,
          std::string(kAboutDescription) + (candidate ? kCandidateNote : kPrivateBuildNote)};
}

}  // namespace ravo::desktop
