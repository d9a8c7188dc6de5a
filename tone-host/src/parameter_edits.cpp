// "parameter" and "apply": validate everything, capture a fallback, write, read back, and roll
// back to the fallback when the plug-in does not confirm the change.
#include "host_failure.h"
#include "tone_host.h"

#include "ravo/numbers.h"

#include <cmath>

namespace ravo::tone {

namespace {
constexpr const char* kChooseParameterMessage = "Choose an exposed writable parameter and an in-range value.";
constexpr const char* kParameterReadbackMessage = "Parameter readback did not match. Previous state restored.";
constexpr const char* kBoundedAdjustmentMessage = "Provide a bounded parameter adjustment.";
constexpr const char* kInvalidControlMessage = "Invalid control or normalized value.";
constexpr const char* kUnsupportedSceneParameterMessage = "Unsupported scene parameter.";
constexpr const char* kSceneRangeMessage = "Scene parameter exceeds its supported range.";
constexpr const char* kAmpGuardMessage = "This profile controls Headroom Hero. Load a supported scene first.";
constexpr const char* kChangeNotVerifiedMessage = "Parameter change did not verify; previous state restored.";

constexpr size_t kMostRoleEntries = 5;
constexpr size_t kMostNamedEntries = 25;
// The roles control the amp that "Amp Type" 1 selects.
constexpr const char* kAmpTypeName = "Amp Type";
constexpr double kRoleAmpType = 1;
constexpr double kAmpTypeTolerance = 0.001;

bool inRange(double value, const platform::Parameter& parameter) {
  return static_cast<double>(parameter.minimum()) <= value && value <= static_cast<double>(parameter.maximum());
}

// An entry object of a scene; absent or not an object counts as empty.
const Json& entries(const Json& request, const char* key) {
  static const Json empty = Json::object();
  const Json* value = member(request, key);
  return value != nullptr && value->is_object() ? *value : empty;
}

struct PlannedWrite {
  platform::Parameter* parameter;
  float value;
};
}  // namespace

Task<void> ToneHost::adjustParameter(Json request) {
  const Json* address = member(request, "address");
  platform::Parameter* target = nullptr;
  if (address != nullptr && address->is_string()) {
    for (platform::Parameter* p : parameters()) {
      if (parameterAddressText(p->address()) == address->get_ref<const std::string&>()) {
        target = p;
        break;
      }
    }
  }
  const auto value = number(request, "value");
  if (target == nullptr || !editable(*target) || !value || !inRange(*value, *target)) {
    throw HostFailure(kChooseParameterMessage);
  }

  ToneSnapshot fallback = capture();
  const auto written = static_cast<float>(*value);
  target->setValue(written);
  ParameterValues expected;  // (a braced list inside co_await trips g++ 12)
  expected.emplace(parameterAddressText(target->address()), written);
  if (co_await waitFor(std::move(expected))) co_return;
  co_await restore(std::move(fallback));
  throw HostFailure(kParameterReadbackMessage);
}

Task<void> ToneHost::apply(Json request) {
  ToneSnapshot fallback = capture();

  const Json& roles = entries(request, "values");
  const Json& named = entries(request, "parameters");
  if ((roles.empty() && named.empty()) || roles.size() > kMostRoleEntries || named.size() > kMostNamedEntries) {
    throw HostFailure(kBoundedAdjustmentMessage);
  }

  // Every entry is checked before anything is written, roles first.
  std::vector<PlannedWrite> plan;
  for (const auto& [role, entry] : roles.items()) {
    const auto value = number(&entry);
    auto name = roleNames.find(role);
    if (name == roleNames.end() || !value || *value < 0 || *value > 1) throw HostFailure(kInvalidControlMessage);
    // A normalized value is the parameter's own value; it is not scaled to the parameter's range.
    plan.push_back({&parameter(name->second), static_cast<float>(*value)});
  }
  for (const auto& [name, entry] : named.items()) {
    const auto value = number(&entry);
    if (!allowedExtra.contains(name) || !value) throw HostFailure(kUnsupportedSceneParameterMessage);
    platform::Parameter& target = parameter(name);
    if (!inRange(*value, target)) throw HostFailure(kSceneRangeMessage);
    plan.push_back({&target, static_cast<float>(*value)});
  }
  if (!roles.empty()) {
    auto ampType = named.find(kAmpTypeName);
    const bool rolesApply = ampType != named.end()
                                ? number(&*ampType) == kRoleAmpType
                                : std::fabs(static_cast<double>(parameter(kAmpTypeName).value()) - kRoleAmpType) <
                                      kAmpTypeTolerance;
    if (!rolesApply) throw HostFailure(kAmpGuardMessage);
  }

  ParameterValues expected;
  for (const PlannedWrite& write : plan) {
    write.parameter->setValue(write.value);
    expected[parameterAddressText(write.parameter->address())] = write.value;  // a later write wins
  }
  if (co_await waitFor(std::move(expected))) co_return;
  co_await restore(std::move(fallback));
  throw HostFailure(kChangeNotVerifiedMessage);
}

}  // namespace ravo::tone
