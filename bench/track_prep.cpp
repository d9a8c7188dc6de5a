// track-prep against Debian's `rubberband` tool on the same engine (R3, "finer"), at speeds 0.75
// and 0.5, in one run:
//  - time: 60 s of a 48 kHz stereo backing track, the median wall time of 3 runs of each and the
//    ratio ours/tool (target: at most 1.05);
//  - quality, each figure for both programs side by side and the difference (target: the same as
//    the tool):
//    - a steady three-tone chord, 10 s: in 1 s at the middle of the output, the three sinusoids at
//      their known frequencies fitted by least squares; signal over residual power in dB (target:
//      within 1 dB). Also the median of the same fit over ten 200 ms pieces of the middle 2 s,
//      which tells the residual between R3's phase resets from a reset caught in the 1 s;
//    - drum-like clicks every 0.5123 s, 12 s: per click, the share of its energy in
//      [onset - 2 ms, onset + 10 ms) out of [onset - 20 ms, onset + 130 ms), the onset being the
//      first frame at half the peak near where the click belongs; median over the clicks (target:
//      within 2 percentage points);
//  - memory: track-prep's peak resident memory for 1- and 10-minute inputs at full speed (target:
//    flat, the ratio near 1).
//
// Every input is 48 kHz 32-bit float, so neither program converts the rate and both write 32-bit
// float. The tool works in its offline mode and its output has no start delay: source time t lands
// near t ÷ speed. track-prep works in real-time mode, and lands it at t ÷ speed plus the
// "algorithm_latency_seconds" of its result object. The quality figures read the left channel.
// The memory and quality runs share the machine with each other; the timed runs run alone.
//
// Usage: bench-track-prep [folder to keep the files in]
#include "click_track.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kPi = std::numbers::pi;
constexpr std::array<double, 2> kSpeeds{0.75, 0.5};
// Each program is timed this many times per speed, the runs of the two taking turns, and the
// median is kept: one run alone moves by several per cent on a shared machine.
constexpr int kTimedRuns = 3;
constexpr double kTimedSeconds = 60;

constexpr std::array<double, 3> kChordHertz{261.6, 329.6, 392.0};
constexpr double kChordSeconds = 10;
constexpr double kToneAmplitude = 0.2;
// The fit spans 1 s: hundreds of periods of the lowest tone, and many times the 1/Δf the closest
// two tones need to be told apart.
constexpr int64_t kFitFrames = kRate;
// R3 resets the phases of a steady chord every 1 to 2 s of output, where the beating of its tones
// looks to it like an onset, and a fit across a reset leaves nearly all the signal as residual. So
// the middle 2 s are also fitted in 200 ms pieces (still a dozen periods of the closest tones'
// difference), and the median piece gives the residual between resets.
constexpr int64_t kPieceFrames = kRate / 5;
constexpr int kPieces = 10;

constexpr double kClickSpacingSeconds = 0.5123;
constexpr double kClicksSeconds = 12;
constexpr double kFirstClickSeconds = 0.25;
// A click's onset is looked for this far either side of where it belongs: R3 moves a beat by a
// few milliseconds at most, and the next click is hundreds of milliseconds away.
constexpr int64_t kOnsetSearchFrames = kRate * 80 / 1000;
// The click's energy is summed from 20 ms before its onset (so smearing ahead of it counts) to
// 130 ms after it (the source click has decayed by 80 dB by then); what lies from 2 ms before the
// onset (the half-peak frame can sit a cycle late) to 10 ms after it is the part heard as the hit.
constexpr int64_t kClickFromFrames = -kRate * 20 / 1000;
constexpr int64_t kClickToFrames = kRate * 130 / 1000;
constexpr int64_t kHitFromFrames = -kRate * 2 / 1000;
constexpr int64_t kHitToFrames = kRate * 10 / 1000;

constexpr double kResidualToleranceDb = 1;
constexpr double kShareTolerancePoints = 2;
constexpr double kTimeRatioTarget = 1.05;

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long peakResidentKiB = 0;
  std::string output;  // its standard output, when kept
};

struct Child {
  pid_t pid = -1;
  int outputEnd = -1;
  std::chrono::steady_clock::time_point start;
};

// Starts a program with its standard error silenced, and its standard output kept in a pipe or
// silenced too.
Child startChild(const std::vector<std::string>& command, bool keepOutput) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  int ends[2] = {-1, -1};
  if (keepOutput && pipe(ends) != 0) return {};
  std::fflush(stdout);  // or the child would print what this process has buffered
  Child child;
  child.start = std::chrono::steady_clock::now();
  child.pid = fork();
  if (child.pid == 0) {
    if (keepOutput) {
      dup2(ends[1], STDOUT_FILENO);
      close(ends[0]);
      close(ends[1]);
    } else {
      std::freopen("/dev/null", "w", stdout);
    }
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (keepOutput) {
    close(ends[1]);
    child.outputEnd = ends[0];
  }
  return child;
}

// Waits for the program; its wall time since it started and its peak resident memory from wait4.
ChildRun finishChild(const Child& child) {
  ChildRun run;
  if (child.outputEnd >= 0) {
    char buffer[512];
    for (ssize_t got; (got = read(child.outputEnd, buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(got));
    close(child.outputEnd);
  }
  if (child.pid < 0) return run;
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakResidentKiB = usage.ru_maxrss;
  return run;
}

ChildRun runChild(const std::vector<std::string>& command, bool keepOutput = false) {
  return finishChild(startChild(command, keepOutput));
}

std::vector<std::string> oursCommand(const std::string& in, const std::string& out, double speed) {
  char speedText[32];
  std::snprintf(speedText, sizeof speedText, "%.4f", speed);
  return {TRACK_PREP_PATH, in, out, speedText};
}

// The tool's ratio is duration, ours speed: 0.75 speed is 4/3 the duration.
std::vector<std::string> toolCommand(const std::string& in, const std::string& out, double speed) {
  char ratioText[32];
  std::snprintf(ratioText, sizeof ratioText, "%.10f", 1 / speed);
  return {"rubberband", "-3", "-q", "--time", ratioText, in, out};
}

SNDFILE* openForWriting(const std::string& path) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  return sf_open(path.c_str(), SFM_WRITE, &info);
}

// A backing-track-like stereo signal: a chord, a bass line and drum-like bursts, written in blocks
// so the ten-minute one never sits in memory whole.
bool writeTrack(const std::string& path, double seconds) {
  SNDFILE* file = openForWriting(path);
  if (!file) return false;
  const auto frames = static_cast<int64_t>(seconds * kRate);
  std::vector<float> block(2 * 4096);
  bool written = true;
  for (int64_t start = 0; start < frames; start += 4096) {
    const int64_t count = std::min<int64_t>(4096, frames - start);
    for (int64_t i = 0; i < count; ++i) {
      const double t = double(start + i) / kRate;
      const double beat = std::fmod(t, 0.5);
      const double drum = 0.5 * std::exp(-beat / 0.01) * std::sin(2 * kPi * 120 * beat);
      const double chord = 0.1 * (std::sin(2 * kPi * 261.6 * t) + std::sin(2 * kPi * 329.6 * t) + std::sin(2 * kPi * 392.0 * t));
      const double bass = 0.2 * std::sin(2 * kPi * (std::fmod(t, 2.0) < 1 ? 55.0 : 73.4) * t);
      block[2 * size_t(i)] = float(drum + chord + bass);
      block[2 * size_t(i) + 1] = float(drum + 0.8 * chord - bass * 0.5);
    }
    written = written && sf_writef_float(file, block.data(), count) == count;
  }
  return sf_close(file) == 0 && written;
}

// The same signal in both channels.
bool writeMono(const std::string& path, const std::vector<float>& samples) {
  SNDFILE* file = openForWriting(path);
  if (!file) return false;
  std::vector<float> interleaved(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) interleaved[2 * i] = interleaved[2 * i + 1] = samples[i];
  const auto frames = static_cast<sf_count_t>(samples.size());
  const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
  return sf_close(file) == 0 && written;
}

std::vector<float> chord() {
  std::vector<float> samples(size_t(kChordSeconds * kRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    double value = 0;
    for (const double hertz : kChordHertz) value += kToneAmplitude * std::sin(2 * kPi * hertz * double(i) / kRate);
    samples[i] = float(value);
  }
  return samples;
}


std::vector<int64_t> clickStarts() {
  std::vector<int64_t> starts;
  for (double at = kFirstClickSeconds; at + 0.3 < kClicksSeconds; at += kClickSpacingSeconds) starts.push_back(std::llround(at * kRate));
  return starts;
}

std::vector<float> clicks() {
  std::vector<float> samples(size_t(kClicksSeconds * kRate), 0.0f);
  for (const int64_t start : clickStarts()) {
    for (int64_t i = 0; i < kRate / 5 && size_t(start + i) < samples.size(); ++i) {
      samples[size_t(start + i)] += float(ravo::testing::kickClick(double(i) / kRate));
    }
  }
  return samples;
}

// Solves the square system held as rows of [matrix | right-hand side] by Gaussian elimination with
// partial pivoting.
template <size_t N>
std::array<double, N> solve(std::array<std::array<double, N + 1>, N> rows) {
  for (size_t column = 0; column < N; ++column) {
    size_t pivot = column;
    for (size_t row = column + 1; row < N; ++row) {
      if (std::fabs(rows[row][column]) > std::fabs(rows[pivot][column])) pivot = row;
    }
    std::swap(rows[column], rows[pivot]);
    for (size_t row = column + 1; row < N; ++row) {
      const double factor = rows[row][column] / rows[column][column];
      for (size_t k = column; k <= N; ++k) rows[row][k] -= factor * rows[column][k];
    }
  }
  std::array<double, N> solution{};
  for (size_t row = N; row-- > 0;) {
    double value = rows[row][N];
    for (size_t k = row + 1; k < N; ++k) value -= rows[row][k] * solution[k];
    solution[row] = value / rows[row][row];
  }
  return solution;
}

// Signal over residual in dB of `frames` frames from `from`: a sine and a cosine at each chord
// frequency fitted by least squares (the normal equations), the residual what they leave.
std::optional<double> chordResidualDb(const std::vector<float>& samples, int64_t from, int64_t frames) {
  constexpr size_t kBasis = 2 * kChordHertz.size();
  if (from < 0 || from + frames > int64_t(samples.size())) return std::nullopt;
  std::vector<std::array<double, kBasis>> basis(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    for (size_t k = 0; k < kChordHertz.size(); ++k) {
      const double phase = 2 * kPi * kChordHertz[k] * double(i) / kRate;
      basis[size_t(i)][2 * k] = std::sin(phase);
      basis[size_t(i)][2 * k + 1] = std::cos(phase);
    }
  }
  std::array<std::array<double, kBasis + 1>, kBasis> normal{};
  for (int64_t i = 0; i < frames; ++i) {
    const auto& b = basis[size_t(i)];
    for (size_t r = 0; r < kBasis; ++r) {
      for (size_t c = 0; c < kBasis; ++c) normal[r][c] += b[r] * b[c];
      normal[r][kBasis] += b[r] * samples[size_t(from + i)];
    }
  }
  const auto weights = solve<kBasis>(normal);
  double signal = 0;
  double residual = 0;
  for (int64_t i = 0; i < frames; ++i) {
    double fit = 0;
    for (size_t k = 0; k < kBasis; ++k) fit += weights[k] * basis[size_t(i)][k];
    const double left = samples[size_t(from + i)] - fit;
    signal += fit * fit;
    residual += left * left;
  }
  if (residual <= 0) return std::nullopt;
  return 10 * std::log10(signal / residual);
}

struct ChordResidual {
  std::optional<double> wholeDb;   // 1 s at the middle
  std::optional<double> piecesDb;  // the median 200 ms piece of the middle 2 s
};

double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

ChordResidual chordResidual(const std::vector<float>& samples, int64_t centre) {
  ChordResidual residual;
  residual.wholeDb = chordResidualDb(samples, centre - kFitFrames / 2, kFitFrames);
  std::vector<double> pieces;
  for (int piece = 0; piece < kPieces; ++piece) {
    const auto db = chordResidualDb(samples, centre + (piece - kPieces / 2) * kPieceFrames, kPieceFrames);
    if (!db) return residual;
    pieces.push_back(*db);
  }
  residual.piecesDb = median(pieces);
  return residual;
}

double energy(const std::vector<float>& samples, int64_t from, int64_t to) {
  double sum = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, int64_t(samples.size())); ++i)
    sum += double(samples[size_t(i)]) * samples[size_t(i)];
  return sum;
}

struct ClickShare {
  double median = std::nan("");
  size_t clicks = 0;
};

// The median share of each click's energy within the hit. `speed` and `startDelay` (in frames)
// say where the clicks of the source land; 1 and 0 measure the source itself.
ClickShare clickShare(const std::vector<float>& source, const std::vector<float>& output, double speed, double startDelay) {
  std::vector<double> shares;
  for (const int64_t start : clickStarts()) {
    const int64_t sourceOnset = ravo::testing::clickOnset(source, start - 10, start + kOnsetSearchFrames);
    if (sourceOnset < 0) continue;
    // The click's attack keeps its own shape when slowed: only its start moves.
    const auto expected = static_cast<int64_t>(std::llround(double(start) / speed + startDelay)) + (sourceOnset - start);
    const int64_t onset = ravo::testing::clickOnset(output, expected - kOnsetSearchFrames, expected + kOnsetSearchFrames);
    if (onset < 0) continue;
    const double whole = energy(output, onset + kClickFromFrames, onset + kClickToFrames);
    if (whole <= 0) continue;
    shares.push_back(energy(output, onset + kHitFromFrames, onset + kHitToFrames) / whole);
  }
  return {median(shares), shares.size()};
}

struct Quality {
  ChordResidual residual;
  ClickShare share;
};

// One program's quality figures at one speed; `startDelay` reads its start delay, in seconds, from
// what the program printed.
Quality measureQuality(const std::filesystem::path& folder, const std::string& name, double speed,
                       const std::function<std::vector<std::string>(const std::string&, const std::string&, double)>& command,
                       const std::function<double(const std::string&)>& startDelay, const std::vector<float>& clickSource) {
  Quality quality;
  const std::string chordOut = (folder / (name + "-chord.wav")).string();
  const ChildRun chordRun = runChild(command((folder / "chord.wav").string(), chordOut, speed), true);
  if (chordRun.status == 0) {
    const double delayFrames = startDelay(chordRun.output) * kRate;
    quality.residual = chordResidual(ravo::testing::readFirstChannel(chordOut), std::llround(kChordSeconds * kRate / speed / 2 + delayFrames));
  }
  const std::string clicksOut = (folder / (name + "-clicks.wav")).string();
  const ChildRun clicksRun = runChild(command((folder / "clicks.wav").string(), clicksOut, speed), true);
  if (clicksRun.status == 0) quality.share = clickShare(clickSource, ravo::testing::readFirstChannel(clicksOut), speed, startDelay(clicksRun.output) * kRate);
  return quality;
}

double oursStartDelay(const std::string& output) {
  const auto result = nlohmann::json::parse(output, nullptr, false);
  if (!result.is_object() || !result.contains("algorithm_latency_seconds")) return std::nan("");
  return result["algorithm_latency_seconds"].get<double>();
}

double toolStartDelay(const std::string&) { return 0; }

std::string decibels(const std::optional<double>& value) {
  char text[32];
  if (value) {
    std::snprintf(text, sizeof text, "%6.1f dB", *value);
  } else {
    std::snprintf(text, sizeof text, "  failed");
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = argc > 1 ? std::filesystem::path(argv[1])
                               : std::filesystem::temp_directory_path() / ("bench-track-prep-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string minute = (folder / "minute.wav").string();
  const std::string tenMinutes = (folder / "ten-minutes.wav").string();
  const std::vector<float> clickSource = clicks();
  if (!writeTrack(minute, kTimedSeconds) || !writeTrack(tenMinutes, 600) || !writeMono((folder / "chord.wav").string(), chord()) ||
      !writeMono((folder / "clicks.wav").string(), clickSource)) {
    std::fprintf(stderr, "could not write the test tracks\n");
    return 1;
  }

  // The ten-minute run takes longest and only its memory counts: it runs beside the quality runs.
  const Child longRun = startChild(oursCommand(tenMinutes, (folder / "ours-long.wav").string(), 1.0), false);
  const ChildRun shortRun = runChild(oursCommand(minute, (folder / "ours-short.wav").string(), 1.0));
  std::array<Quality, kSpeeds.size()> ours;
  std::array<Quality, kSpeeds.size()> tool;
  for (size_t s = 0; s < kSpeeds.size(); ++s) {
    ours[s] = measureQuality(folder, "ours", kSpeeds[s], oursCommand, oursStartDelay, clickSource);
    tool[s] = measureQuality(folder, "tool", kSpeeds[s], toolCommand, toolStartDelay, clickSource);
  }
  const ChildRun full = finishChild(longRun);

  std::printf("quality against rubberband -3 at the same speed (left channel):\n");
  std::printf("  steady chord %.1f, %.1f, %.1f Hz, 10 s: signal/residual of the tones fitted at the output's middle\n",
              kChordHertz[0], kChordHertz[1], kChordHertz[2]);
  std::printf("  speed  fit over          track-prep  rubberband -3   ours - tool (target: same as the tool, within %.0f dB)\n",
              kResidualToleranceDb);
  const auto residualRow = [](double speed, const char* fit, const std::optional<double>& oursDb, const std::optional<double>& toolDb) {
    std::printf("  %.2f   %-16s %s    %s    ", speed, fit, decibels(oursDb).c_str(), decibels(toolDb).c_str());
    if (oursDb && toolDb) {
      std::printf("   %+6.1f dB\n", *oursDb - *toolDb);
    } else {
      std::printf("   (a run failed)\n");
    }
  };
  for (size_t s = 0; s < kSpeeds.size(); ++s) {
    residualRow(kSpeeds[s], "1 s", ours[s].residual.wholeDb, tool[s].residual.wholeDb);
    residualRow(kSpeeds[s], "median of 200 ms", ours[s].residual.piecesDb, tool[s].residual.piecesDb);
  }
  std::printf("  (R3 resets the chord's phases every 1 to 2 s of output: a 1 s fit across a reset keeps little of it)\n");
  const ClickShare sourceShare = clickShare(clickSource, clickSource, 1, 0);
  std::printf("  clicks every %.4f s, 12 s: energy in [onset - 2 ms, onset + 10 ms) of [onset - 20 ms, onset + 130 ms),\n",
              kClickSpacingSeconds);
  std::printf("  median over the clicks (the source's clicks: %.1f %%)\n", 100 * sourceShare.median);
  std::printf("  speed   track-prep  rubberband -3   ours - tool (target: same as the tool, within %.0f points)\n",
              kShareTolerancePoints);
  for (size_t s = 0; s < kSpeeds.size(); ++s) {
    if (ours[s].share.clicks == 0 || tool[s].share.clicks == 0) {
      std::printf("  %.2f     (no clicks found: did a run fail?)\n", kSpeeds[s]);
      continue;
    }
    std::printf("  %.2f     %5.1f %%       %5.1f %%       %+5.1f points   (%zu and %zu clicks)\n", kSpeeds[s],
                100 * ours[s].share.median, 100 * tool[s].share.median, 100 * (ours[s].share.median - tool[s].share.median),
                ours[s].share.clicks, tool[s].share.clicks);
  }

  if (shortRun.status != 0 || full.status != 0) {
    std::fprintf(stderr, "a memory run failed: 1 minute %d, 10 minutes %d\n", shortRun.status, full.status);
    return 1;
  }
  std::printf("peak resident memory of track-prep at speed 1.0:\n");
  std::printf("  1-minute input    %7ld KiB\n", shortRun.peakResidentKiB);
  std::printf("  10-minute input   %7ld KiB\n", full.peakResidentKiB);
  std::printf("  ratio 10 min/1 min %6.2f (target: flat, near 1)\n", double(full.peakResidentKiB) / double(shortRun.peakResidentKiB));

  std::printf("time, 60 s of 48 kHz stereo backing track, R3 engine, median of %d runs each:\n", kTimedRuns);
  std::printf("  speed   track-prep (x real time)  rubberband -3 (x real time)  ratio ours/tool (target <= %.2f)\n",
              kTimeRatioTarget);
  for (const double speed : kSpeeds) {
    std::vector<double> oursSeconds;
    std::vector<double> toolSeconds;
    for (int run = 0; run < kTimedRuns; ++run) {
      const ChildRun oursRun = runChild(oursCommand(minute, (folder / "ours.wav").string(), speed));
      const ChildRun toolRun = runChild(toolCommand(minute, (folder / "tool.wav").string(), speed));
      if (oursRun.status != 0 || toolRun.status != 0) {
        std::fprintf(stderr, "a run failed: track-prep %d, rubberband %d (is rubberband-cli installed?)\n", oursRun.status,
                     toolRun.status);
        return 1;
      }
      oursSeconds.push_back(oursRun.seconds);
      toolSeconds.push_back(toolRun.seconds);
    }
    const double oursMedian = median(oursSeconds);
    const double toolMedian = median(toolSeconds);
    std::printf("  %.2f   %6.2f s (%4.1fx)          %6.2f s (%4.1fx)             %5.2f\n", speed, oursMedian, kTimedSeconds / oursMedian, toolMedian,
                kTimedSeconds / toolMedian, oursMedian / toolMedian);
  }
  if (argc <= 1) std::filesystem::remove_all(folder);
  return 0;
}
