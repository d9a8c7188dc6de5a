// Offline render speed of a song with four tone slots, through the real song-engine program:
// the render request's time against the time four stand-in plug-in instances alone need for the
// same frames in a tight loop, measured in the same run; and the engine's peak resident size for
// a 1- and a 10-minute song.
#include "engine_process.h"
#include "session_fixture.h"
#include "song_bench_support.h"

#include "ravo/platform/amp_plugin.h"
#include "ravo/platform/component_registry.h"

#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>

using namespace ravo;
using namespace ravo::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Figures from one engine process: the wall time of the render request alone, and that process's
// peak resident size in kB.
struct RenderFigures {
  double seconds = 0;
  long peakKilobytes = 0;
};

// Each call starts a fresh engine on its own temporary folder, because VmHWM never falls during
// normal running: a shared process would carry the longer song's peak into the other figure.
RenderFigures renderSong(int64_t frames) {
  TemporaryFolder root;
  SessionSpec spec;
  spec.frames = spec.dryFrames = frames;
  spec.plan = Json{{"schema", 1}, {"tone_count", 4}, {"cues", Json::array()}};
  // Cues are evenly spaced and cycle through slots 0 to 3. One minute is 2,880,000 frames, so a
  // cue falls every 22,500 frames, the first at frame 0.
  for (int i = 0; i < 128; ++i) spec.plan["cues"].push_back({{"frame", int64_t(i) * (frames / 128)}, {"slot", i % 4}});
  spec.tones = {SnapshotEdits{}, SnapshotEdits{}, SnapshotEdits{}, SnapshotEdits{}};
  const std::string id = makeSession(root.path(), spec);

  EngineProcess engine(SONG_ENGINE_PATH, {root.path()});
  song_bench::prepareOrExit(engine, id);
  // The clock starts after prepare has been answered, so loading the session is not counted as
  // rendering.
  auto start = Clock::now();
  engine.writeLine(R"({"id":2,"action":"render"})");
  // With no reply in 30 minutes the text becomes "{}", which has no "ok" and so ends in the
  // failure branch below.
  auto rendered = Json::parse(engine.readLine(std::chrono::minutes(30)).value_or("{}"));
  // The peak is read before shutdown, while the process still has its /proc entry.
  RenderFigures figures{std::chrono::duration<double>(Clock::now() - start).count(), song_bench::statusKilobytes(engine.pid(), "VmHWM")};
  if (rendered.value("ok", false) != true || rendered["result"]["take"]["complete"] != true) {
    std::fprintf(stderr, "render failed: %s\n", rendered.dump().c_str());
    std::exit(1);
  }
  engine.writeLine(R"({"id":3,"action":"shutdown"})");
  engine.readLine();
  engine.waitExit();
  return figures;
}

// Four stand-in instances processing the same frames back to back, nothing else.
double fourPlugInsAlone(int64_t frames) {
  platform::ComponentRegistry registry(RAVO_COMPONENTS_DIR);
  auto component = registry.findNext(platform::neuralDescription);
  std::vector<std::unique_ptr<platform::AudioUnit>> units;
  for (int i = 0; i < 4; ++i) {
    units.push_back(component->factory());
    units.back()->setMaximumFramesToRender(512);
    units.back()->allocateRenderResources();
  }
  platform::PcmBuffer input(platform::kStereo48k, 512), output(platform::kStereo48k, 512);
  // A square wave: i / 60 alternates between even and odd, giving -0.3 for 60 samples, then 0.3
  // for 60.
  for (uint32_t i = 0; i < 512; ++i) input.channel(0)[i] = input.channel(1)[i] = 0.3f * float((i / 60) % 2 * 2) - 0.3f;
  // Hands over the same input block on every call, so fetching input costs only a copy. It holds
  // two channels of 512 frames, which bounds what may be requested.
  auto pull = [](void* context, platform::RenderFlags&, const platform::RenderTimestamp&, uint32_t n, uint32_t,
                 platform::AudioBufferList& into) -> platform::OSStatus {
    auto* source = static_cast<platform::PcmBuffer*>(context);
    for (uint32_t c = 0; c < into.numberBuffers; ++c) std::memcpy(into.buffers[c].data, source->channel(c), n * sizeof(float));
    return platform::kNoErr;
  };
  platform::PullInput input_pull{pull, &input};
  platform::RenderFlags flags;
  auto start = Clock::now();
  // Whole minutes divide evenly into blocks: 2,880,000 / 512 = 5,625, so no partial block is
  // rendered.
  for (int64_t done = 0; done < frames; done += 512) {
    for (auto& unit : units) {
      auto list = output.bufferList(512);
      unit->render(flags, platform::RenderTimestamp{double(done)}, 512, list, input_pull);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t longMinutes = argc > 1 ? std::atol(argv[1]) : 10;
  // Only the peak size of the short song is reported; the speed figures come from the long one.
  const RenderFigures shortSong = renderSong(48000 * 60);
  const RenderFigures longSong = renderSong(48000 * 60 * longMinutes);
  const double plugInsAlone = fourPlugInsAlone(48000 * 60 * longMinutes);
  const double songSeconds = 60.0 * double(longMinutes);
  std::printf("%ld-minute song, four tone slots, 128 cues:\n", long(longMinutes));
  std::printf("  render request:        %7.2f s  (%.1f x real time)\n", longSong.seconds, songSeconds / longSong.seconds);
  std::printf("  four plug-ins alone:   %7.2f s\n", plugInsAlone);
  // Both times cover the same number of frames: 23 s against 20 s would print 1.150.
  std::printf("  overhead ratio:        %7.3f  (target at most 1.15)\n", longSong.seconds / plugInsAlone);
  std::printf("peak resident size: 1-minute song %ld MB, %ld-minute song %ld MB\n", shortSong.peakKilobytes / 1024,
              long(longMinutes), longSong.peakKilobytes / 1024);
  return 0;
}
