#pragma once
// The HTTP face of the service: the access checks on every request, the static page, and the
// API paths mapped to the studio, the songs, the uploads and the voice companion.
#include "access_guard.h"
#include "songs.h"
#include "studio.h"
#include "upload_store.h"
#include "voice_companion.h"

#include <filesystem>
#include <functional>
#include <httplib.h>

namespace ravo::service {

struct RouteTargets {
  const AccessGuard& guard;
  std::filesystem::path staticFiles;
  Studio& studio;
  Songs& songs;
  UploadStore& uploads;
  VoiceCompanion& voice;
  // Saves the session and begins the orderly end; called after app/shutdown has its reply.
  std::function<void()> saveSession;
  std::function<void()> beginShutdown;
  // The bundle's resources folder, whose info.json gives the version a setup export carries.
  std::filesystem::path bundleResources;
};

inline constexpr size_t kLargestBody = 8 * 1024 * 1024;

void installRoutes(httplib::Server& server, RouteTargets targets);

}  // namespace ravo::service
