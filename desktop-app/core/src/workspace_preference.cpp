/*
 * Stores the chosen workspace mode and reads it back.
 */
#include "ravo/desktop/workspace_preference.h"

#include "ravo/identifier.h"

namespace ravo::desktop {

std::string RavoWorkspacePreference::mode() const {
  const auto stored = defaults_.getString(kWorkspaceModeKey);
  // A missing or unknown stored value falls back to kPlayMode.
  return stored && *stored == kStudioMode ? kStudioMode : kPlayMode;
}

bool RavoWorkspacePreference::save(std::string_view mode) {
  if (mode != kPlayMode && mode != kStudioMode) return false;
  defaults_.setString(kWorkspaceModeKey, std::string(mode));
  // Reading the value back turns a write that did not take effect into false.
  return this->mode() == mode;
}

std::string newSmokeWorkspaceDomain() { return kSmokeWorkspaceDomainPrefix + newIdentifier(); }

}  // namespace ravo::desktop
