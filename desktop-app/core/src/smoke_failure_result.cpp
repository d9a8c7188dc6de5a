#include "ravo/desktop/smoke_failure_result.h"

#include <nlohmann/json.hpp>

namespace ravo::desktop {

namespace {
constexpr int kIndent = 2;
}  // namespace

std::string smokeFailureResult(std::string_view message) {
  // Written in the order a reader expects: the verdict, then why.
  const nlohmann::ordered_json result{{"status", "failed"}, {"error", std::string(message)}};
  // A message is normally clean UTF-8; a stray byte must not cost the test its result file.
  return result.dump(kIndent, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace ravo::desktop
