#pragma once
// The workspace mode the page last chose, "play" or "studio", kept between runs. The page reads
// and writes it through the ravoWorkspace bridge; the service never sees it.
//
// Main thread only.
#include "ravo/desktop/key_value_store.h"

#include <string>
#include <string_view>

namespace ravo::desktop {

inline constexpr const char* kWorkspaceModeKey = "RavoWorkspaceModeV1";
inline constexpr const char* kPlayMode = "play";
inline constexpr const char* kStudioMode = "studio";
// A smoke test's throw-away preferences domain: this prefix and a fresh identifier.
inline constexpr const char* kSmokeWorkspaceDomainPrefix = "RavoTone.Workspace.Smoke.";

class RavoWorkspacePreference {
public:
  explicit RavoWorkspacePreference(KeyValueStore& defaults) : defaults_(defaults) {}

  // "studio" when exactly that is stored; "play" otherwise, so "play" is the default.
  std::string mode() const;
  // False at once for anything but "play" and "studio"; otherwise stores it and answers whether
  // `mode` now reads back the same.
  bool save(std::string_view mode);

private:
  KeyValueStore& defaults_;
};

// "RavoTone.Workspace.Smoke." followed by a fresh upper-case UUID: a smoke test never touches the
// user's stored mode.
std::string newSmokeWorkspaceDomain();

}  // namespace ravo::desktop
