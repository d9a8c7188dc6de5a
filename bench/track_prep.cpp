// track-prep against Debian's `rubberband` tool on the same engine (R3, "finer"), in one run:
// 60 s of 44.1 kHz stereo slowed to 0.75, wall time of each and the ratio (target: ours at most
// 1.0 × the tool's); then track-prep's peak resident memory for 1- and 10-minute inputs at full
// speed (target: flat, the ratio near 1).
//
// The tool works in its offline mode at the source's 44.1 kHz; track-prep also converts the rate
// to 48 kHz (so stretches 9 % more frames) and writes 32-bit float.
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long peakResidentKiB = 0;
};

// Runs a program with its output silenced; its wall time and peak resident memory from wait4.
ChildRun runChild(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // or the child would print what this process has buffered
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakResidentKiB = usage.ru_maxrss;
  return run;
}

// A backing-track-like stereo signal: a chord, a bass line and drum-like bursts.
bool writeTrack(const std::string& path, double seconds) {
  constexpr int kRate = 44100;
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const auto frames = static_cast<int64_t>(seconds * kRate);
  std::vector<float> block(2 * 4096);
  for (int64_t start = 0; start < frames; start += 4096) {
    const int64_t count = std::min<int64_t>(4096, frames - start);
    for (int64_t i = 0; i < count; ++i) {
      const double t = double(start + i) / kRate;
      const double beat = std::fmod(t, 0.5);
      const double drum = 0.5 * std::exp(-beat / 0.01) * std::sin(2 * std::numbers::pi * 120 * beat);
      const double chord = 0.1 * (std::sin(2 * std::numbers::pi * 261.6 * t) + std::sin(2 * std::numbers::pi * 329.6 * t) +
                                  std::sin(2 * std::numbers::pi * 392.0 * t));
      const double bass = 0.2 * std::sin(2 * std::numbers::pi * (std::fmod(t, 2.0) < 1 ? 55.0 : 73.4) * t);
      block[2 * size_t(i)] = float(drum + chord + bass);
      block[2 * size_t(i) + 1] = float(drum + 0.8 * chord - bass * 0.5);
    }
    sf_writef_float(file, block.data(), count);
  }
  return sf_close(file) == 0;
}

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() / ("bench-track-prep-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string minute = (folder / "minute.wav").string();
  const std::string tenMinutes = (folder / "ten-minutes.wav").string();
  if (!writeTrack(minute, 60) || !writeTrack(tenMinutes, 600)) {
    std::fprintf(stderr, "could not write the test tracks\n");
    return 1;
  }

  const ChildRun ours = runChild({TRACK_PREP_PATH, minute, (folder / "ours.wav").string(), "0.75"});
  // The tool's ratio is duration, ours speed: 0.75 speed is 4/3 the duration.
  const ChildRun tool = runChild({"rubberband", "-3", "-q", "--time", "1.3333333333", minute, (folder / "tool.wav").string()});
  if (ours.status != 0 || tool.status != 0) {
    std::fprintf(stderr, "a run failed: track-prep %d, rubberband %d (is rubberband-cli installed?)\n", ours.status, tool.status);
    return 1;
  }
  std::printf("60 s of 44.1 kHz stereo at speed 0.75, R3 engine:\n");
  std::printf("  track-prep        %7.2f s (%5.1fx real time)\n", ours.seconds, 60 / ours.seconds);
  std::printf("  rubberband -3     %7.2f s (%5.1fx real time)\n", tool.seconds, 60 / tool.seconds);
  std::printf("  ratio ours/tool   %7.2f (target <= 1.0)\n", ours.seconds / tool.seconds);

  const ChildRun full = runChild({TRACK_PREP_PATH, tenMinutes, (folder / "ours-long.wav").string(), "1.0"});
  if (full.status != 0) {
    std::fprintf(stderr, "the ten-minute run failed with status %d\n", full.status);
    return 1;
  }
  std::printf("peak resident memory of track-prep:\n");
  std::printf("  1-minute input    %7ld KiB\n", ours.peakResidentKiB);
  std::printf("  10-minute input   %7ld KiB (%.1f s)\n", full.peakResidentKiB, full.seconds);
  std::printf("  ratio 10 min/1 min %6.2f (target: flat, near 1)\n", double(full.peakResidentKiB) / double(ours.peakResidentKiB));
  std::filesystem::remove_all(folder);
  return 0;
}
