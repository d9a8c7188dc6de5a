#pragma once
// The result file a smoke test leaves when the application itself failed: {"status": "failed",
// "error": message}, pretty-printed so that a person reading a failed run sees it at a glance.
#include <string>
#include <string_view>

namespace ravo::desktop {

std::string smokeFailureResult(std::string_view message);

}  // namespace ravo::desktop
