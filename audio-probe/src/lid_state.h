#pragma once
// Whether the laptop's lid is closed, from the ACPI lid buttons the kernel lists under
// /proc/acpi/button/lid/<name>/state ("state:      closed" or "... open").
//
// Threads: the caller's. Failure: none raised; a machine without lid buttons, or with state files
// that say neither, gives nothing.
#include <optional>
#include <string>

namespace ravo::probe {

inline constexpr const char* kLidRoot = "/proc/acpi/button/lid";

// True when a lid button under `root` reports closed, false when it reports open; the first
// button that says either, in name order, decides.
std::optional<bool> lidClosed(const std::string& root = kLidRoot);

}  // namespace ravo::probe
