#pragma once
// The fixed words of the menus, the window and its panels, which the shell puts on its widgets.
// They are the product's own and stay exactly as written (the "…" is the one ellipsis character).
// Key equivalents go with the Ctrl key here.

namespace ravo::desktop {

// The status item's menu; its title is the status display's (listener_states.h).
inline constexpr const char* kShowWindowItem = "Show Ravo Tone";
inline constexpr const char* kStartListeningItem = "Start listening";
inline constexpr const char* kStopListeningItem = "Stop listening";
inline constexpr const char* kQuitItem = "Quit Ravo Tone";
inline constexpr const char* kQuitKey = "q";

// The application menu.
inline constexpr const char* kAboutItem = "About Ravo Tone";
inline constexpr const char* kCheckUpdatesItem = "Check for Updates\u2026";
// Opens the page's own updates panel before the check runs, so its result shows there.
inline constexpr const char* kOpenUpdatesScript = "document.getElementById('openUpdates')?.click()";

// The Edit menu: untargeted, so the actions reach the focused view.
inline constexpr const char* kEditMenu = "Edit";
inline constexpr const char* kUndoItem = "Undo";
inline constexpr const char* kUndoKey = "z";
inline constexpr const char* kRedoItem = "Redo";
inline constexpr const char* kRedoKey = "Z";  // with Shift
inline constexpr const char* kCutItem = "Cut";
inline constexpr const char* kCutKey = "x";
inline constexpr const char* kCopyItem = "Copy";
inline constexpr const char* kCopyKey = "c";
inline constexpr const char* kPasteItem = "Paste";
inline constexpr const char* kPasteKey = "v";
inline constexpr const char* kSelectAllItem = "Select All";
inline constexpr const char* kSelectAllKey = "a";

// The window and its start-up text.
inline constexpr const char* kWindowTitle = "Ravo Tone";
inline constexpr const char* kStartupText = "Getting your voice companion ready\u2026";

// The page's confirmation panel; "Continue" is the default.
inline constexpr const char* kConfirmContinue = "Continue";
inline constexpr const char* kConfirmCancel = "Cancel";

}  // namespace ravo::desktop
