// Practice points on the beat after slowing, end to end: a click track uploaded through the real
// service, slowed, with a cue, a range and a loop set on its clicks, rendered into takes by the
// real song engine; the clicks are then found in each take's backing stream where the music says
// they belong, at every speed.
#include "click_track.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace ravo::service::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kSourceRate = 44100;  // a common rate for a song file, converted on the way
constexpr double kTakeRate = 48000;
constexpr double kSeconds = 10.0;
constexpr double kFirstClick = 0.25;
constexpr double kSpacing = 0.5;  // 120 BPM: clicks at 0.25, 0.75, … 9.75 s

std::vector<float> clickTrack() {
  const auto frames = static_cast<size_t>(kSeconds * kSourceRate);
  std::vector<float> samples(frames, 0.0f);
  for (double at = kFirstClick; at < kSeconds; at += kSpacing) {
    const auto start = static_cast<size_t>(std::llround(at * kSourceRate));
    for (size_t i = 0; i < size_t(0.2 * kSourceRate) && start + i < frames; ++i) samples[start + i] = float(ravo::testing::kickClick(double(i) / kSourceRate));
  }
  return samples;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A stereo 16-bit WAV of `samples` on both channels.
std::string wavOf(const std::vector<float>& samples, const fs::path& scratch) {
  SF_INFO info{};
  info.samplerate = kSourceRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(scratch.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return {};
  std::vector<float> interleaved;
  for (float s : samples) interleaved.insert(interleaved.end(), {s, s});
  sf_writef_float(file, interleaved.data(), sf_count_t(samples.size()));
  sf_close(file);
  return fileBytes(scratch);
}

// The left channel of a WAV given as bytes.
std::vector<float> leftChannelOf(const std::string& wav, const fs::path& scratch) {
  std::ofstream(scratch, std::ios::binary) << wav;
  return ravo::testing::readFirstChannel(scratch.string());
}

// A click's onset, in a stretch louder than what is left of the previous click's decay.
int64_t onsetIn(const std::vector<float>& samples, int64_t begin, int64_t end) {
  return ravo::testing::clickOnset(samples, begin, end, 0.05f);
}

class SongAlignment : public ::testing::TestWithParam<double> {
protected:
  void SetUp() override {
    service = std::make_unique<ServiceProcess>(
        ServiceProcess::desktopArguments(scratch.path() / "ready.json", scratch.path() / "data", ::getpid()));
    auto ready = service->waitReady(scratch.path() / "ready.json");
    ASSERT_TRUE(ready && ready->contains("url"));
    client = std::make_unique<ServiceClient>(*ready);
  }

  Json completed(const std::string& statePath, const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.raw;
    Json job = client->waitJob(statePath, reply);
    EXPECT_EQ(job["state"], "completed") << job.dump();
    return job.value("result", Json::object());
  }
  Json song(const std::string& path, const Json& body) { return completed("song/state", client->post(path, body)); }

  // The backing stream of a newly rendered take.
  std::vector<float> renderBacking(const std::string& id) {
    const Json take = song("songs/render", {{"song", id}})["take"];
    EXPECT_TRUE(take.value("complete", false)) << take.dump();
    const Reply audio = client->get("songs/take-audio?song=" + id + "&take=" + take.value("id", "") + "&stream=backing");
    EXPECT_EQ(audio.status, 200);
    return leftChannelOf(audio.raw, scratch.path() / "take.wav");
  }

  ScratchFolder scratch;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<ServiceClient> client;
};

// Where each click of the original between `from` and `to` seconds must begin in a take whose
// first frame is musical time `origin`, `passOffset` frames into the take.
struct Beat {
  double musicalTime;
  double expectedFrame;
};

std::vector<Beat> beatsBetween(double from, double to, double origin, double speed, double passOffset, double onsetDelay) {
  std::vector<Beat> beats;
  for (double at = kFirstClick; at < kSeconds; at += kSpacing) {
    if (at < from - 1e-9 || at >= to - 1e-9) continue;
    beats.push_back({at, passOffset + (at - origin) / speed * kTakeRate + onsetDelay});
  }
  return beats;
}

// Each beat's onset within the stretcher's analysis hop (2 ms) of its place, and the grid as a
// whole within 1 ms.
void expectOnTheBeat(const std::vector<float>& take, const std::vector<Beat>& beats, const std::string& what) {
  ASSERT_FALSE(beats.empty()) << what;
  std::vector<double> errors;
  for (const Beat& beat : beats) {
    const auto expected = static_cast<int64_t>(std::llround(beat.expectedFrame));
    const int64_t found = onsetIn(take, expected - 4800, expected + 4800);
    ASSERT_GE(found, 0) << what << ": no click of " << beat.musicalTime << " s in the take";
    errors.push_back(double(found) - beat.expectedFrame);
    EXPECT_LE(std::fabs(errors.back()), 96.0) << what << ": the click of " << beat.musicalTime << " s, in frames";
  }
  std::sort(errors.begin(), errors.end());
  const double median = (errors[(errors.size() - 1) / 2] + errors[errors.size() / 2]) / 2;
  EXPECT_LE(std::fabs(median), 48.0) << what << ": median error in frames";
}

TEST_P(SongAlignment, CueRangeAndLoopSetOnClicksLandOnThemInTheTake) {
  const double speed = GetParam();
  ASSERT_EQ(completed("studio/state", client->post("studio/connect")).is_object(), true);
  completed("studio/state", client->post("studio/tones/save", {{"name", "Lead"}}));

  const std::vector<float> source = clickTrack();
  // The click's own rise to half its peak, which slowing leaves as it is.
  const int64_t sourceStart = std::llround(kFirstClick * kSourceRate);
  const double onsetDelay = double(onsetIn(source, sourceStart, sourceStart + 4000) - sourceStart) / kSourceRate * kTakeRate;
  const std::string upload = client->upload("clicks.wav", wavOf(source, scratch.path() / "clicks.wav"));
  const Json created = song("songs/create", {{"name", "Clicks"}, {"bpm", 120}, {"backing", upload}});
  const std::string id = created["song"]["id"];
  song("songs/settings", {{"song", id}, {"speed", speed}});
  const Json cue = song("songs/cue", {{"song", id}, {"time", 2.75}, {"tone", "Lead"}})["cue"];

  // The whole song: every click, and the cue's switch frame on its click.
  const std::vector<float> whole = renderBacking(id);
  const Json latency = client->get("songs/get?song=" + id).body["song"]["latency_seconds"];
  ASSERT_TRUE(latency.is_number());
  const double startDelay = latency.get<double>() * kTakeRate;
  expectOnTheBeat(whole, beatsBetween(0, kSeconds, 0, speed, startDelay, onsetDelay), "whole song");
  std::ifstream planFile(scratch.path() / "data" / "songs" / id / "plan.json");
  const Json plan = Json::parse(planFile);
  ASSERT_EQ(plan["cues"].size(), 2u);
  const double cueFrame = plan["cues"][1]["frame"].get<double>();
  expectOnTheBeat(whole, {{2.75, cueFrame + onsetDelay}}, "cue");
  EXPECT_NEAR(cueFrame, 2.75 / speed * kTakeRate + startDelay, 1.0);

  // A range from the click at 5.25 s to the one at 8.25 s: the take opens on the first and ends
  // where the last would begin.
  song("songs/settings", {{"song", id}, {"range", {{"start", 5.25}, {"end", 8.25}}}});
  const std::vector<float> range = renderBacking(id);
  EXPECT_NEAR(double(range.size()), 3.0 / speed * kTakeRate, 1.0);
  expectOnTheBeat(range, beatsBetween(5.25, 8.25, 5.25, speed, 0, onsetDelay), "range");

  // A loop from the click at 1.25 s to the one at 4.25 s, played twice (the range is not played
  // while a loop is set). Each pass fades in over its first 240 frames, so the click that opens
  // it is heard but not timed; the others are timed in both passes.
  song("songs/settings", {{"song", id}, {"loop", {{"start", 1.25}, {"end", 4.25}, {"repeats", 2}}}});
  const std::vector<float> loop = renderBacking(id);
  const double pass = 3.0 / speed * kTakeRate;
  EXPECT_NEAR(double(loop.size()), 2 * pass, 2.0);
  for (int p = 0; p < 2; ++p) {
    const std::string what = "loop pass " + std::to_string(p + 1);
    expectOnTheBeat(loop, beatsBetween(1.75, 4.25, 1.25, speed, p * pass, onsetDelay), what);
    const auto opening = static_cast<int64_t>(p * pass);
    float openingPeak = 0;
    for (int64_t i = opening; i < opening + 960 && i < int64_t(loop.size()); ++i) openingPeak = std::max(openingPeak, std::fabs(loop[size_t(i)]));
    EXPECT_GT(openingPeak, 0.3f) << what << ": the click the loop starts on";
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SongAlignment, ::testing::Values(0.5, 0.75, 0.9, 1.0), [](const auto& speedCase) {
  return "Speed" + std::to_string(int(std::lround(speedCase.param * 100)));
});

}  // namespace
}  // namespace ravo::service::testing
