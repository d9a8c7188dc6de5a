// The status report and the control records that describe every plug-in parameter.
#include "tone_host.h"

#include "ravo/platform/amp_plugin.h"

namespace ravo::tone {

// Keeps the plug-in's own parameter order, and yields an empty array rather than null when no tree
// is published. Addresses are written in the same text form that parameterValues() uses for its
// keys.
Json ToneHost::exposedControls() const {
  Json records = Json::array();
  for (const platform::Parameter* p : parameters()) {
    records.push_back(Json{
        {"address", parameterAddressText(p->address())},
        {"name", p->displayName()},
        {"minimum", p->minimum()},
        {"maximum", p->maximum()},
        {"value", p->value()},
        {"writable", editable(*p)},
        {"unit", p->unit()},
    });
  }
  return records;
}

// Needs a live unit, since au() dereferences it and shutdown() clears it. The constructor has
// already looked up the role names but not "Amp Type", so that one can first fail here;
// parameter() then throws and no partial report is returned.
Json ToneHost::status() const {
  Json controls = Json::object();
  for (const auto& [role, name] : roleNames) controls[role] = parameter(name).value();
  const float ampType = parameter("Amp Type").value();
  const std::string& name = au().componentName();
  return Json{
      {"component", name.empty() ? std::string(platform::kAmpPluginName) : name},
      {"component_version", au().componentVersion()},
      {"parameter_count", parameters().size()},
      {"controls", std::move(controls)},
      {"exposed_controls", exposedControls()},
      {"amp_type", ampType},
      {"mode", "offline"},
      {"restore_reconciled_parameters", lastRestoreReconciled},
      {"hardware_audio_started", false},
      {"readback", true},
  };
}

}  // namespace ravo::tone
