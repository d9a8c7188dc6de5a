// The song engine's peak memory while it prepares a song with a dry track, through the real
// program, for 1-, 3- and 10-minute songs: the peak (VmHWM) against the size the prepared song
// keeps resident (VmRSS), both read from /proc after the "prepare" reply, in the same run.
// Target: peak at most 1.05 x resident, at every length.
//
// Usage: bench-prepare-memory [song-engine program], by default the one built beside it; naming
// an older build measures it against the same sessions, for a before-and-after in one run.
//
// Once prepared, the engine holds the kernel's float copies of both tracks and the capture rings;
// whatever prepare held beside them on the way (a whole decoded track waiting to be copied) shows
// as the peak above that.
#include "engine_process.h"
#include "session_fixture.h"
#include "song_bench_support.h"

#include <cstdio>
#include <string>

using namespace ravo::testing;

namespace {

constexpr double kTargetRatio = 1.05;
constexpr double kBytesPerMegabyte = 1'000'000.0;

struct MemoryFigures {
  long peakKilobytes = 0;
  long residentKilobytes = 0;
};

double megabytes(long kilobytes) { return double(kilobytes) * 1024.0 / kBytesPerMegabyte; }

MemoryFigures prepareSong(const std::string& program, int64_t frames) {
  TemporaryFolder root;
  SessionSpec spec;
  spec.frames = spec.dryFrames = frames;
  const std::string id = makeSession(root.path(), spec);

  EngineProcess engine(program, {root.path()});
  song_bench::prepareOrExit(engine, id);
  const MemoryFigures figures{song_bench::statusKilobytes(engine.pid(), "VmHWM"), song_bench::statusKilobytes(engine.pid(), "VmRSS")};
  engine.writeLine(R"({"id":2,"action":"shutdown"})");
  engine.readLine();
  engine.waitExit();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : SONG_ENGINE_PATH;
  std::printf("%s prepare, backing and dry track, one tone slot:\n", program.c_str());
  std::printf("  length    peak MB   resident MB   peak/resident (target <= %.2f)\n", kTargetRatio);
  bool met = true;
  for (int minutes : {1, 3, 10}) {
    const MemoryFigures figures = prepareSong(program, int64_t(48'000) * 60 * minutes);
    const double ratio = double(figures.peakKilobytes) / double(figures.residentKilobytes);
    met = met && ratio <= kTargetRatio;
    std::printf("  %2d min   %8.1f   %11.1f   %13.3f\n", minutes, megabytes(figures.peakKilobytes),
                megabytes(figures.residentKilobytes), ratio);
  }
  std::printf("  target %s\n", met ? "met" : "missed");
  return 0;
}
