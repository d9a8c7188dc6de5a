#pragma once
// The sentences the window shows when the local service cannot serve the workspace. The service
// and the page match on some of them, so they stay word for word, the Mac included.
#include <string_view>

namespace ravo::desktop {

// Folder creation, the log file or the process start failed.
inline constexpr std::string_view kServiceCouldNotLaunch =
    "Ravo Tone could not launch. Reinstall the private build and try again.";
// The ready file is a JSON object that fails a check.
inline constexpr std::string_view kServiceInvalidStartup = "The local service returned an invalid startup response.";
// No readable ready file within the start-up limit.
inline constexpr std::string_view kServiceTookTooLong = "Ravo Tone took too long to start. Quit and reopen the app.";
// The service ended while the application was not quitting.
inline constexpr std::string_view kServiceStopped =
    "The local audio service stopped. Quit and reopen Ravo Tone. Your saved sessions remain on this Mac.";

}  // namespace ravo::desktop
