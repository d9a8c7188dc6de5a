// "prepare": a session folder becomes a song ready to play or render.
#include "clock_stage.h"
#include "failure.h"
#include "request_failures.h"
#include "song_host.h"
#include "song_plan.h"

#include "snapshot/full_state.h"
#include "snapshot/snapshot_compatibility.h"
#include "snapshot/snapshot_file.h"

#include "ravo/numbers.h"
#include "ravo/platform/amp_plugin.h"
#include "ravo/platform/component_registry.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace ravo::song {

using namespace platform;

namespace {

// Builds a playable song from a session folder. prepare drops the previous song, loads the plan
// and audio into a new kernel, creates the clock stages and tone plug-ins, wires them together and
// then restores each plug-in's saved tone. The dry guitar passes the input stage, runs through the
// tones in parallel, and is joined again by the guitar mixer, with the backing added at the main
// mixer. Creating units and restoring tones suspend the coroutine, so the order of the steps
// matters, and `prepared` is set only once they have all succeeded.
constexpr uint32_t kOfflineBlock = 512;
constexpr double kReadbackTolerance = 0.00001;
constexpr auto kStateSettle = std::chrono::milliseconds(30);
constexpr auto kValueSettle = std::chrono::milliseconds(20);

// The identifier is all that keeps a request from naming a folder outside `root`.
bool validSessionIdentifier(const Json* session) {
  if (session == nullptr || !session->is_string()) return false;
  const auto& text = session->get_ref<const std::string&>();
  // 32 characters from 0-9 and a-f leave no room for a slash or a dot, so the joined path stays
  // directly under `root`.
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Hands one track's arrays over to a kernel source, without a copy; false when the kernel refuses
// them (a non-finite sample), and the track then still owns them.
bool load(rv_kernel* kernel, uint32_t source, StereoTrack& track) {
  if (rv_adopt(kernel, source, track.left.get(), track.right.get(), track.frames) != 1) return false;
  // release() gives the arrays up without freeing them, so it may run only once the kernel has
  // accepted them.
  track.left.release();
  track.right.release();
  return true;
}

std::vector<uint64_t> addressesOf(const std::vector<Parameter*>& parameters) {
  std::vector<uint64_t> addresses;
  for (const Parameter* p : parameters) addresses.push_back(p->address());
  return addresses;
}
}  // namespace

Task<void> SongHost::prepare(Json request) {
  if (kernel && rv_running(kernel) != 0) throw Failure(kStopFirstMessage);
  const Json* session = member(request, "session");
  if (!validSessionIdentifier(session)) throw Failure(kSessionMessage);
  // The checks above can refuse a request and leave the current song as it was. From here on that
  // song is gone, even if the new one fails to load.
  teardown();

  const std::filesystem::path songFolder = std::filesystem::path(root) / session->get<std::string>();
  folder = songFolder.string();
  plan = readPlan(songFolder / "plan.json");
  const int64_t toneCount = checkPlan(plan);

  StereoTrack backingTrack = readAudio((songFolder / "backing.wav").string());
  // The backing track sets the length of the song; the silence, the cues and the dry track are all
  // measured against it.
  sampleFrames = backingTrack.frames;
  kernel = rv_create(sampleFrames);
  if (kernel == nullptr) throw Failure(kAllocateMessage);

  rv_silence_before(kernel, planSilenceFrames(plan, sampleFrames));

  if (!load(kernel, 0, backingTrack)) throw Failure(kBackingMessage);

  const auto dryPath = songFolder / "dry.wav";
  std::error_code noDry;
  // The dry track is optional. With the error_code overload a failed lookup does not throw and
  // counts as no dry track.
  if (std::filesystem::exists(dryPath, noDry)) {
    StereoTrack dry = readAudio(dryPath.string());
    if (dry.frames != sampleFrames || !load(kernel, 1, dry)) throw Failure(kTracksAlignMessage);
  }

  loadCues(kernel, plan, sampleFrames, toneCount);

  engine = std::make_unique<AudioEngine>();
  engine->setLiveDeviceFactory([&backend = backend_] { return backend.makeLiveDevice(); });
  // The callbacks capture the kernel pointer by value and not the host, which belongs to the main
  // thread. The kernel must therefore outlive any rendering through these two nodes.
  auto sourceCallback = [k = kernel](int32_t source) {
    return [k, source](const RenderTimestamp& time, uint32_t frames, AudioBufferList& out) -> OSStatus {
      // The kernel fills left and right separately, so exactly two buffers are needed, one per
      // channel.
      if (out.numberBuffers != 2) return kErrFormatNotSupported;
      rv_source(k, source, frames, out.buffers[0].data, out.buffers[1].data, time.sampleTime);
      return kNoErr;
    };
  };
  backing = std::make_shared<SourceNode>(kStereo48k, sourceCallback(0));
  drySource = std::make_shared<SourceNode>(kStereo48k, sourceCallback(1));

  std::vector<std::shared_ptr<AudioUnit>> stageUnits;
  // buildGraph finds these units by position: input at 0, post at 1, final at 2.
  for (int32_t role : {int32_t(RV_ROLE_INPUT), int32_t(RV_ROLE_POST_TONE), int32_t(RV_ROLE_FINAL)}) {
    stageUnits.push_back(co_await stage(role));
  }
  guitarMix = std::make_shared<MixerNode>();
  for (int64_t slot = 0; slot < toneCount; ++slot) tones.push_back(co_await instantiate(neuralDescription));
  // Slot stages follow the three fixed ones, so slot s sits at index s + 3; two tones take indexes
  // 3 and 4.
  for (int64_t slot = 0; slot < toneCount; ++slot) stageUnits.push_back(co_await stage(static_cast<int32_t>(slot)));
  buildGraph(stageUnits);

  // render() refuses to run unless the engine is in this mode. The block size matches the 512
  // frames render() asks for at most per call, so the two constants should change together.
  if (auto error = engine->enableManualRenderingMode(kStereo48k, kOfflineBlock)) throw Failure(*error);
  for (size_t slot = 0; slot < tones.size(); ++slot) {
    co_await restore(tones[slot], (songFolder / ("tone-" + std::to_string(slot) + ".plist")).string());
  }

  prepared = true;
  startFrame = 0;
  endFrame = sampleFrames;
  loopStart = loopEnd = countIn = 0;
  repeats = 1;
  message = kPreparedMessage;
}

// Relies on stageUnits holding the three fixed stages first and then one stage per tone, in slot
// order. Every node is attached before the first connection is made, and `nodes` keeps them all. A
// refused connection throws and so ends the preparation.
void SongHost::buildGraph(const std::vector<std::shared_ptr<AudioUnit>>& stageUnits) {
  auto nodeOf = [](const std::shared_ptr<AudioUnit>& unit) { return std::make_shared<AudioUnitNode>(unit); };
  auto input = nodeOf(stageUnits[0]), post = nodeOf(stageUnits[1]), final = nodeOf(stageUnits[2]);
  nodes = {backing, drySource, input, post, final, guitarMix};
  std::vector<std::shared_ptr<AudioNode>> plugIns, slotStages;
  for (const auto& tone : tones) plugIns.push_back(nodeOf(tone));
  for (size_t i = 3; i < stageUnits.size(); ++i) slotStages.push_back(nodeOf(stageUnits[i]));
  nodes.insert(nodes.end(), plugIns.begin(), plugIns.end());
  nodes.insert(nodes.end(), slotStages.begin(), slotStages.end());
  for (const auto& node : nodes) engine->attach(node);

  auto connect = [&](const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to, uint32_t bus) {
    if (auto error = engine->connect(from, to, 0, bus, kStereo48k)) throw Failure(*error);
  };
  connect(drySource, input, 0);
  // One output feeds every plug-in, so the destinations go to the engine as a single list. Each
  // tone gets the same guitar signal, whichever slot is selected.
  std::vector<ConnectionPoint> fanOut;
  for (const auto& plugIn : plugIns) fanOut.push_back({plugIn, 0});
  if (auto error = engine->connect(input, fanOut, 0, kStereo48k)) throw Failure(*error);
  for (size_t slot = 0; slot < plugIns.size(); ++slot) connect(plugIns[slot], slotStages[slot], 0);
  // The mixer's input bus number equals the tone slot.
  for (size_t slot = 0; slot < slotStages.size(); ++slot) connect(slotStages[slot], guitarMix, static_cast<uint32_t>(slot));
  connect(guitarMix, post, 0);
  // Guitar and backing meet here on buses 0 and 1, so the final stage receives the whole session
  // mix.
  connect(post, engine->mainMixerNode(), 0);
  connect(backing, engine->mainMixerNode(), 1);
  connect(engine->mainMixerNode(), final, 0);
  connect(final, engine->outputNode(), 0);
}

// Turns the registry's callback into something the coroutine can await: the callback resolves
// `made` with a unit or an error text, and the coroutine resumes with the pair. Without a unit,
// the registry's text is raised, or the general message if that text is empty.
Task<std::shared_ptr<AudioUnit>> SongHost::instantiate(ComponentDescription description) {
  Completion<std::pair<std::shared_ptr<AudioUnit>, std::string>> made(loop_);
  registry_.instantiate(description, [resolve = made.resolver()](std::shared_ptr<AudioUnit> unit,
                                                                                    std::string error) {
    resolve({std::move(unit), std::move(error)});
  });
  auto [unit, error] = co_await made;
  if (unit) co_return unit;
  throw Failure(error.empty() ? kUnitUnavailableMessage : error);
}

// The kernel must already exist, as each stage is given its pointer. Roles of the fixed stages are
// the RV_ROLE constants; a tone's stage uses its slot number as the role.
Task<std::shared_ptr<AudioUnit>> SongHost::stage(int32_t role) {
  auto unit = co_await instantiate(stageDescription);
  auto* clockStage = dynamic_cast<ClockStage*>(unit.get());
  if (clockStage == nullptr) throw Failure(kNoClockStageMessage);
  clockStage->setKernel(kernel);
  clockStage->setRole(role);
  stages.push_back(unit);
  co_return unit;
}

// Applies a saved tone in two passes. The full state goes in first, after the snapshot has been
// checked against the plug-in's version and parameter addresses; then each parameter is compared
// with its saved value, corrected where it differs, and read back.
Task<void> SongHost::restore(std::shared_ptr<AudioUnit> unit, std::string path) {
  auto snapshot = readToneSnapshotForSongEngine(path);
  if (!snapshot) throw Failure(snapshot.error());
  const std::vector<Parameter*>* tree = unit->parameterTree();
  LoadedPlugIn plugIn{unit->componentVersion(), tree ? std::optional(addressesOf(*tree)) : std::nullopt};
  auto checked = checkSnapshotForSongEngine(snapshot.value(), plugIn);
  if (!checked) throw Failure(checked.error());
  auto state = fullStateFromPropertyList(checked.value());
  if (!state) throw Failure(state.error());
  if (auto error = unit->setFullState(state.value())) throw Failure(*error);
  // The plug-in gets time to apply the state before its parameters are compared; reading at once
  // could show old values.
  co_await sleep(loop_, kStateSettle);

  const auto& saved = snapshot.value().parameters;
  for (Parameter* parameter : *tree) {
    const float v = saved.at(parameterAddressText(parameter->address()));
    if (!std::isfinite(v) || v < parameter->minimum() || v > parameter->maximum()) throw Failure(kValueInvalidMessage);
    // Only values that are off are written again: saved 0.5 and read 0.5001 differ by 0.0001, more
    // than the 0.00001 allowed.
    if (std::fabs(double(parameter->value()) - double(v)) > kReadbackTolerance) parameter->setValue(v);
  }
  co_await sleep(loop_, kValueSettle);
  for (Parameter* parameter : *tree) {
    const float v = saved.at(parameterAddressText(parameter->address()));
    // Written as a negated "less than" so that a NaN read back from the plug-in fails too.
    if (!(std::fabs(double(parameter->value()) - double(v)) < kReadbackTolerance)) throw Failure(kReadbackMessage);
  }
}

}  // namespace ravo::song
