// Where track-prep puts the beats of a slowed track: for click tracks of several click shapes,
// click spacings and speeds, each click's onset in the output against where the result object
// says it belongs (source time ÷ speed + "algorithm_latency_seconds"), in frames at 48 kHz.
//
// Three sets: the tuning set (the speeds in steps of 0.05 with clean kick-like clicks, the material
// the fallback lead was measured on), the set the beat measurement's thresholds were set on
// (kicks through MP3, over bass and chords, over a hiss floor), and a held-out set (other shapes,
// other spacings, beds and codecs in other combinations) never used to tune anything. Per speed it prints
// the median, the 10th and 90th percentiles and the worst error; the goal is the median within
// 1 ms (48 frames) everywhere.
//
// Usage: bench-track-prep-alignment [folder to keep the files in]
// RAVO_TRACK_PREP names another track-prep program to measure (an older build, say);
// RAVO_ALIGNMENT_TRACE=N prints every click more than N frames off.
#include "click_track.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kPi = std::numbers::pi;

// One click of `shape` at `t` seconds after its start (zero before it).
using ClickShape = std::function<double(double t, std::mt19937& noise)>;

struct Material {
  std::string name;
  ClickShape click;
  double spacing;        // seconds between clicks
  bool withMix = false;   // a bass line and a chord under the clicks
  bool withHiss = false;  // a noise floor 60 dB down
  bool asMp3 = false;     // through an MP3 encoder, pre-echo and all
};

double kick(double t, std::mt19937&) { return ravo::testing::kickClick(t); }
double tick(double t, std::mt19937&) { return 0.8 * std::exp(-t / 0.004) * std::sin(2 * kPi * 1000 * t); }
double noiseBurst(double t, std::mt19937& noise) {
  std::uniform_real_distribution<double> uniform(-1, 1);
  return 0.7 * std::exp(-t / 0.015) * uniform(noise);
}
double woodblock(double t, std::mt19937&) {
  return 0.8 * std::exp(-t / 0.02) * (std::sin(2 * kPi * 820 * t) + 0.5 * std::sin(2 * kPi * 1640 * t)) / 1.5;
}

std::vector<int64_t> clickStarts(double spacing, int64_t frames) {
  std::vector<int64_t> starts;
  for (double at = 0.25; at * kRate < double(frames) - kRate * 0.3; at += spacing) starts.push_back(std::llround(at * kRate));
  return starts;
}

bool writeMaterial(const std::string& path, const Material& material, double seconds) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = material.asMp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const auto frames = static_cast<int64_t>(seconds * kRate);
  std::vector<float> samples(size_t(frames) * 2, 0.0f);
  std::mt19937 noise(7);
  const int64_t clickFrames = kRate / 5;
  for (const int64_t start : clickStarts(material.spacing, frames)) {
    for (int64_t i = 0; i < clickFrames && start + i < frames; ++i) {
      const float value = float(material.click(double(i) / kRate, noise));
      samples[2 * size_t(start + i)] += value;
      samples[2 * size_t(start + i) + 1] += value;
    }
  }
  if (material.withHiss) {
    std::uniform_real_distribution<float> hiss(-0.001f, 0.001f);
    for (float& sample : samples) sample += hiss(noise);
  }
  if (material.withMix) {
    for (int64_t i = 0; i < frames; ++i) {
      const double t = double(i) / kRate;
      const double chord = 0.04 * (std::sin(2 * kPi * 261.6 * t) + std::sin(2 * kPi * 329.6 * t) + std::sin(2 * kPi * 392.0 * t));
      const double bass = 0.08 * std::sin(2 * kPi * (std::fmod(t, 2.0) < 1 ? 55.0 : 73.4) * t);
      samples[2 * size_t(i)] += float(chord + bass);
      samples[2 * size_t(i) + 1] += float(chord - bass);
    }
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const bool written = sf_writef_float(file, samples.data(), frames) == frames;
  return sf_close(file) == 0 && written;
}

struct Run {
  int status = -1;
  std::string output;
};

Run runTrackPrep(const std::string& in, const std::string& out, double speed) {
  const char* program = std::getenv("RAVO_TRACK_PREP") ? std::getenv("RAVO_TRACK_PREP") : TRACK_PREP_PATH;
  char speedText[32];
  std::snprintf(speedText, sizeof speedText, "%.4f", speed);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    execl(program, program, in.c_str(), out.c_str(), speedText, nullptr);
    _exit(127);
  }
  close(pipeEnds[1]);
  Run run;
  char buffer[512];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
  return values[at];
}

struct Figures {
  double median, low, high, worst;
};

// Errors in frames of every click of `material` slowed to `speed`.
std::vector<double> clickErrors(const std::filesystem::path& folder, const Material& material, double speed) {
  const double seconds = 12.0;
  const std::string in = (folder / (material.name + (material.asMp3 ? ".mp3" : ".wav"))).string();
  if (!std::filesystem::exists(in) && !writeMaterial(in, material, seconds)) return {};
  const std::string out = (folder / (material.name + "-slow.wav")).string();
  const Run run = runTrackPrep(in, out, speed);
  if (run.status != 0) return {};
  const double latency = nlohmann::json::parse(run.output).at("algorithm_latency_seconds").get<double>() * kRate;
  const std::vector<float> source = ravo::testing::readFirstChannel(in);
  const std::vector<float> slowed = ravo::testing::readFirstChannel(out);
  std::vector<double> errors;
  const int64_t window = kRate * 8 / 100;  // 80 ms either side
  for (const int64_t start : clickStarts(material.spacing, int64_t(source.size()))) {
    // The click's attack keeps its own shape when slowed: only its start moves.
    const int64_t sourceOnset = ravo::testing::clickOnset(source, start - 10, start + window);
    const double expected = double(start) / speed + latency + double(sourceOnset - start);
    const int64_t found = ravo::testing::clickOnset(slowed, int64_t(expected) - window, int64_t(expected) + window);
    if (sourceOnset < 0 || found < 0) continue;
    errors.push_back(double(found) - expected);
    if (const char* trace = std::getenv("RAVO_ALIGNMENT_TRACE"); trace && std::fabs(errors.back()) > std::atof(trace))
      std::printf("    %s at %.3f: click at %.3f s found %.1f frames off\n", material.name.c_str(), speed, double(start) / kRate,
                  errors.back());
  }
  return errors;
}

void report(const std::filesystem::path& folder, const std::string& title, const std::vector<Material>& materials,
            const std::vector<double>& speeds) {
  std::printf("%s\n  speed   median    p10    p90  worst |err|  (frames at 48 kHz; 48 = 1 ms)\n", title.c_str());
  double worstMedian = 0;
  for (const double speed : speeds) {
    std::vector<double> errors;
    for (const auto& material : materials) {
      const auto more = clickErrors(folder, material, speed);
      errors.insert(errors.end(), more.begin(), more.end());
    }
    if (errors.empty()) {
      std::printf("  %.3f   (no clicks found: did track-prep fail?)\n", speed);
      continue;
    }
    double worst = 0;
    for (const double e : errors) worst = std::max(worst, std::fabs(e));
    const double median = percentile(errors, 0.5);
    worstMedian = std::max(worstMedian, std::fabs(median));
    std::printf("  %.3f  %7.1f %6.1f %6.1f %6.1f   (%zu clicks)\n", speed, median, percentile(errors, 0.1),
                percentile(errors, 0.9), worst, errors.size());
  }
  std::printf("  largest |median|: %.1f frames (%.2f ms; goal <= 1 ms)\n\n", worstMedian, worstMedian / 48.0);
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = argc > 1 ? std::filesystem::path(argv[1])
                               : std::filesystem::temp_directory_path() / ("bench-alignment-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  std::vector<double> tuningSpeeds;
  for (int step = 0; step <= 10; ++step) tuningSpeeds.push_back(0.5 + 0.05 * step);
  report(folder, "tuning set: kick and tick clicks every 0.5123 s", {{"kick", kick, 0.5123}, {"tick", tick, 0.5123}},
         tuningSpeeds);

  const std::vector<double> otherSpeeds{0.52, 0.57, 0.63, 0.68, 0.71, 0.78, 0.83, 0.88, 0.93, 0.97, 0.99};
  report(folder, "beat-measurement tuning set: kick clicks through MP3, over bass and chords, over a hiss floor",
         {{"kick-mp3", kick, 0.4567, false, false, true}, {"mix", kick, 0.3797, true}, {"kick-hiss", kick, 0.4567, false, true}},
         otherSpeeds);
  const std::vector<Material> heldOut{{"noise", noiseBurst, 0.4711},
                                      {"woodblock", woodblock, 0.6667},
                                      {"tick-mix", tick, 0.5833, true},
                                      {"woodblock-hiss-mp3", woodblock, 0.5399, false, true, true},
                                      {"noise-mix-mp3", noiseBurst, 0.6211, true, false, true}};
  report(folder, "held-out set: noise bursts, woodblocks, ticks over bass and chords, through MP3 and over hiss", heldOut,
         otherSpeeds);
  if (argc <= 1) std::filesystem::remove_all(folder);
  return 0;
}
