/*
 * Builds, looks up and takes down the plug-in's offline graph, in which a player node feeds the
 * plug-in and the plug-in feeds the main mixer. The constructor checks the version, prepares the
 * folders and confirms the role parameters before it wires anything. Parameter lookups go through
 * the unit to the plug-in's tree, so they need the unit that shutdown() releases. Teardown may run
 * twice, once by request and once from the destructor.
 */
#include "tone_host.h"

#include "host_failure.h"

#include "ravo/atomic_file.h"
#include "ravo/platform/amp_plugin.h"

namespace ravo::tone {

namespace {
// Read, write and search for the owner, nothing for group or others.
constexpr mode_t kPrivateFolder = 0700;

const std::map<std::string, std::string>& roles() {
  static const std::map<std::string, std::string> names{
      {"gain", "Headroom Hero Gain"},       {"bass", "Headroom Hero Bass"},
      {"treble", "Headroom Hero Treble"},   {"reverb", "Spring Reverb Mix"},
      {"delay", "Millipede Delay Blend"},
  };
  return names;
}

const std::set<std::string>& sceneNames() {
  static const std::set<std::string> names{
      "Amp Type",
      "Amp Section Active",
      "Pre FX Section Active",
      "Gravity Tank Section Active",
      "Spring Reverb Active",
      "Spring Reverb Decay",
      "Millipede Delay Active",
      "Millipede Delay Time",
      "Millipede Delay Feedback",
      "Gate Active",
      "Gate Threshold",
      "Headroom Hero Middle",
      "Headroom Hero Master",
      "Headroom Hero Bright",
      "Headroom Hero Mid Boost",
      "Output Gain",
      "Cab Section Active",
      "Harmonic Tremolo Active",
      "Doubler Active",
      "Post FX Section Active",
      "Justa Boost Active",
      "Halfman OD Active",
      "Tealbreaker Active",
      "Antelope Filter Active",
      "EQ & Comp Section Active",
  };
  return names;
}

// Turns the optional error text of the folder and graph calls into an exception, so construction
// stops at the first failure.
void orFail(const std::optional<std::string>& error) {
  if (error) throw HostFailure(*error);
}
}  // namespace

ToneHost::ToneHost(std::shared_ptr<platform::AudioUnit> plugIn, std::string rootFolder, RunLoop& loop)
    : root(std::move(rootFolder)), roleNames(roles()), allowedExtra(sceneNames()), loop_(loop) {
  unit = std::make_shared<platform::AudioUnitNode>(std::move(plugIn));
  // Nothing is created for a plug-in this host has not been validated with.
  if (au().componentVersion() != platform::kAmpPluginVersion) throw HostFailure(kValidatedVersionMessage);

  orFail(createFolders(root, kPrivateFolder));
  orFail(createFolders((std::filesystem::path(root) / "states").string(), kPrivateFolder));
  // Saves cut short by a crash leave their temporaries behind; nothing else writes there yet.
  removeStaleTemporaries((std::filesystem::path(root) / "states").string());
  orFail(createFolders(audioFolder(), kPrivateFolder));

  // The result is dropped on purpose: parameter() throws for a missing name, so a plug-in lacking
  // a role parameter fails here and not in the middle of a request.
  for (const auto& [role, name] : roleNames) parameter(name);

  auto graph = std::make_unique<platform::AudioEngine>();
  auto source = std::make_shared<platform::PlayerNode>();
  graph->attach(source);
  graph->attach(unit);
  orFail(graph->connect(source, unit, 0, 0, format));
  orFail(graph->connect(unit, graph->mainMixerNode(), 0, 0, format));
  orFail(graph->enableManualRenderingMode(format, kRenderBlockFrames));
  // The members are set only once every connection has succeeded. If a step above throws, the
  // destructor does not run, and the local graph and source clean up after themselves.
  engine = std::move(graph);
  player = std::move(source);
}

ToneHost::~ToneHost() { shutdown(); }

platform::AudioUnit& ToneHost::au() const { return unit->audioUnit(); }

// Returns a reference, so the empty case needs a list that outlives the call; hence the static.
const std::vector<platform::Parameter*>& ToneHost::parameters() const {
  static const std::vector<platform::Parameter*> none;
  const auto* tree = au().parameterTree();
  return tree != nullptr ? *tree : none;
}

platform::Parameter& ToneHost::parameter(std::string_view name) const {
  for (platform::Parameter* candidate : parameters()) {
    if (candidate->displayName() == name) return *candidate;
  }
  throw HostFailure(std::string(kMissingParameterPrefix) + std::string(name));
}

// emplace keeps the first value if two parameters share an address text.
ParameterValues ToneHost::parameterValues() const {
  ParameterValues values;
  for (const platform::Parameter* p : parameters()) values.emplace(parameterAddressText(p->address()), p->value());
  return values;
}

bool ToneHost::editable(const platform::Parameter& parameter) {
  // The preset steppers would move the plug-in to another preset, outside any snapshot's control.
  return (parameter.flags() & platform::kParameterFlagWritable) != 0 && parameter.displayName() != "Preset Previous" &&
         parameter.displayName() != "Preset Next";
}

std::string ToneHost::audioFolder() const { return (std::filesystem::path(root) / "audio").string(); }

// Both checks matter, because a second shutdown() arrives here with the engine and player already
// reset.
void ToneHost::stopGraph() {
  if (engine) engine->stop();
  if (player) player->stop();
}

// The order counts: rendering stops, the nodes are disconnected and detached, and the engine goes
// before the plug-in's render resources are freed. The unit is reset last because au() reaches the
// plug-in through it. Each step tests its pointer, so a repeated call does nothing.
void ToneHost::shutdown() {
  stopGraph();
  if (engine && unit && player) {
    engine->disconnectNodeInput(*unit);
    engine->disconnectNodeOutput(*unit);
    engine->disconnectNodeOutput(*player);
    engine->detach(unit);
    engine->detach(player);
  }
  player.reset();
  engine.reset();
  if (unit) {
    au().deallocateRenderResources();
    unit.reset();
  }
}

}  // namespace ravo::tone
