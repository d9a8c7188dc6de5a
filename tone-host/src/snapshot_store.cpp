// Capture, save, load and verified restore of tone snapshots.
#include "float_text.h"
#include "host_failure.h"
#include "state_identifier.h"
#include "tone_host.h"

#include "snapshot/full_state.h"
#include "snapshot/snapshot_compatibility.h"
#include "snapshot/snapshot_file.h"

#include "ravo/atomic_file.h"
#include "ravo/file_errors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace ravo::tone {

namespace {
constexpr const char* kNoRestorableStateMessage = "Plug-in does not expose a restorable state.";
constexpr const char* kInvalidStateIdentifierMessage = "Invalid state identifier.";
constexpr const char* kUnsafeRestoreMessage = "Saved parameter cannot be restored safely.";
constexpr const char* kRestoreNotVerifiedPrefix = "Full-state restoration did not verify: ";
constexpr size_t kMismatchesNamed = 5;
constexpr mode_t kPrivateFile = 0600;
// How a value that cannot be found is written in the mismatch list.
constexpr const char* kMissingValueText = "-1.0";

// The comparison is false for NaN, so a NaN on either side never matches; nor do two equal
// infinities, whose difference is NaN.
bool matches(float current, float expected) { return std::fabs(current - expected) < kReadbackTolerance; }

// Reconcile refuses to write these parameters: one that differs from its saved value fails the
// restore instead.
bool isPresetStepper(const platform::Parameter& parameter) {
  return parameter.displayName() == "Preset Previous" || parameter.displayName() == "Preset Next";
}

std::string valueText(const ParameterValues& values, const std::string& address) {
  auto it = values.find(address);
  return it == values.end() ? kMissingValueText : floatText(it->second);
}
}  // namespace

ToneSnapshot ToneHost::capture() const {
  // The unit's plain full state is empty when it has none to give.
  std::optional<platform::plist::Dictionary> state = au().fullStateForDocument();
  // The document state is preferred. If the fallback is empty too, the optional stays unset and
  // capture fails.
  if (!state) {
    platform::plist::Dictionary full = au().fullState();
    if (!full.empty()) state = std::move(full);
  }
  if (!state) throw HostFailure(kNoRestorableStateMessage);
  auto bytes = fullStateToBytes(*state);
  if (!bytes) throw HostFailure(bytes.error());
  ToneSnapshot snapshot;
  snapshot.schema = kToneSnapshotSchema;
  snapshot.component = kToneSnapshotComponent;
  // Schema and component are fixed constants; only the version is read from the loaded unit.
  snapshot.version = au().componentVersion();
  snapshot.state = std::move(bytes).value();
  snapshot.parameters = parameterValues();
  return snapshot;
}

// Only the addresses in `expected` are compared, so an edit can wait for the few values it wrote
// while a restore waits for a whole snapshot. An empty map is confirmed at once.
bool ToneHost::readsBack(const ParameterValues& expected) const {
  const ParameterValues current = parameterValues();
  for (const auto& [address, value] : expected) {
    auto it = current.find(address);
    if (it == current.end() || !matches(it->second, value)) return false;  // a missing address is infinitely far
  }
  return true;
}

// Sleeps before the first check, so even an immediate match costs one poll interval. The deadline
// is tested after the values, so at least one check is made however short the timeout. A timeout
// returns false and leaves the reaction to the caller.
Task<bool> ToneHost::waitFor(ParameterValues expected, RunLoop::Clock::duration timeout) {
  const auto deadline = RunLoop::Clock::now() + timeout;
  for (;;) {
    co_await ravo::sleep(loop_, kPollInterval);
    if (readsBack(expected)) co_return true;
    if (RunLoop::Clock::now() >= deadline) co_return false;
  }
}

void ToneHost::reconcile(const ParameterValues& saved) {
  std::vector<platform::Parameter*> byAddress = parameters();
  // Sorted by number, not by key text, where "10" would come before "9", so writes run in
  // ascending address order.
  std::sort(byAddress.begin(), byAddress.end(),
            [](const platform::Parameter* a, const platform::Parameter* b) { return a->address() < b->address(); });
  for (platform::Parameter* p : byAddress) {
    auto it = saved.find(parameterAddressText(p->address()));
    if (it == saved.end()) throw HostFailure(kUnsafeRestoreMessage);  // compatibility checks rule this out
    const float value = it->second;
    // Tested before the limits, so a value that already reads back within tolerance needs no write
    // and cannot fail the checks below.
    if (matches(p->value(), value)) continue;
    if (!std::isfinite(value) || value < p->minimum() || value > p->maximum()) throw HostFailure(kUnsafeRestoreMessage);
    if (isPresetStepper(*p)) throw HostFailure(kUnsafeRestoreMessage);
    p->setValue(value);
    ++lastRestoreReconciled;
  }
}

// Takes a fresh reading and names at most five differing parameters, as in "Gain: expected 0.5,
// read 0.25", joined by "; ".
std::string ToneHost::restoreMismatches(const ParameterValues& saved) const {
  const ParameterValues current = parameterValues();
  std::string text;
  size_t named = 0;
  for (const platform::Parameter* p : parameters()) {
    if (named == kMismatchesNamed) break;
    const std::string address = parameterAddressText(p->address());
    auto expected = saved.find(address);
    auto read = current.find(address);
    if (expected != saved.end() && read != current.end() && matches(read->second, expected->second)) continue;
    if (named++ > 0) text += "; ";
    text += p->displayName() + ": expected " + valueText(saved, address) + ", read " + valueText(current, address);
  }
  return text;
}

// Everything that can be checked is checked before the graph is stopped and the unit's state
// replaced, so a rejected snapshot leaves the plug-in as it was. Single parameters are written
// only when the full state alone did not bring all values back within the first wait.
Task<void> ToneHost::restore(ToneSnapshot snapshot) {
  // The address list stays nullopt when the unit has no parameter tree, which keeps that case
  // distinct from a tree with no parameters.
  LoadedPlugIn plugIn{au().componentVersion(), std::nullopt};
  if (au().parameterTree() != nullptr) {
    plugIn.parameterAddresses.emplace();
    for (const platform::Parameter* p : parameters()) plugIn.parameterAddresses->push_back(p->address());
  }
  auto checked = checkSnapshotForToneHost(snapshot, plugIn);
  if (!checked) throw HostFailure(checked.error());
  auto state = fullStateFromPropertyList(checked.value());
  if (!state) throw HostFailure(state.error());

  stopGraph();
  if (auto error = au().setFullState(state.value())) throw HostFailure(*error);
  // Reset for each restore; reconcile then counts its writes, so zero means the full state was
  // enough.
  lastRestoreReconciled = 0;
  if (co_await waitFor(snapshot.parameters, kFirstWait)) co_return;

  reconcile(snapshot.parameters);
  if (co_await waitFor(snapshot.parameters)) co_return;
  throw HostFailure(kRestoreNotVerifiedPrefix + restoreMismatches(snapshot.parameters));
}

// The key becomes part of a path only after it has passed isStateIdentifier; a null or non-string
// key gets the same error.
std::filesystem::path ToneHost::stateURL(const Json* key) const {
  if (key == nullptr || !key->is_string() || !isStateIdentifier(key->get_ref<const std::string&>())) {
    throw HostFailure(kInvalidStateIdentifierMessage);
  }
  return std::filesystem::path(root) / "states" / (key->get<std::string>() + ".plist");
}

void ToneHost::save(const Json* key) const {
  // Resolved first, so a bad key fails before the plug-in's state is captured.
  const std::filesystem::path path = stateURL(key);
  const ToneSnapshot snapshot = capture();
  auto bytes = snapshot.encode();
  if (!bytes) throw HostFailure(bytes.error());
  const std::vector<uint8_t>& encoded = bytes.value();
  // A view of the encoded bytes without a copy; `bytes` must stay alive until the write is done.
  const std::string_view contents(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  if (auto error = writeFileAtomically(path.string(), contents, kPrivateFile)) throw HostFailure(*error);
  // Unlike a mode given at file creation, chmod is not narrowed by the umask, so the file ends
  // with exactly 0600.
  if (::chmod(path.c_str(), kPrivateFile) != 0) throw HostFailure(fileErrorText(errno, FileAccess::write));
}

// Only reads the snapshot; restore checks it against the loaded plug-in before using it.
ToneSnapshot ToneHost::load(const Json* key) const {
  auto snapshot = readToneSnapshotForToneHost(stateURL(key));
  if (!snapshot) throw HostFailure(snapshot.error());
  return std::move(snapshot).value();
}

}  // namespace ravo::tone
