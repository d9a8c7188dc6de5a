// Song preparation, configuration, offline render and takes, driven through the real program.
#include "song_session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace ravo::testing {
namespace {

namespace fs = std::filesystem;

// The makeSession defaults are meant to be acceptable as they stand, so the other tests can change
// one property and blame a refusal on it. Both frame counters must start at zero, and preparing
// must not start playback.
TEST_F(SongSession, SuccessfulPrepareReportsAPreparedSong) {
  auto reply = prepare(makeSession(folder.path()));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& report = reply["result"];
  EXPECT_EQ(report["prepared"], true);
  EXPECT_EQ(report["running"], false);
  EXPECT_EQ(report["position_frame"], 0);
  EXPECT_EQ(report["elapsed_frame"], 0);
  EXPECT_EQ(report["message"], "Song prepared. Hardware audio remains off.");
}

// An identifier is judged before the prepared song is touched, so a refusal here costs nothing.
// Plan errors behave differently: in the next test they leave no song prepared.
TEST_F(SongSession, BadIdentifierLeavesThePreviousSongPrepared) {
  ASSERT_EQ(prepare(makeSession(folder.path()))["ok"], true);
  const std::string good = randomSessionId();
  // The first two are one character too short and one too long. The next two keep the right length
  // and put uppercase letters or a path step in front, so a length check alone would not refuse
  // them.
  for (const Json& session : {Json(good.substr(1)), Json(good + "0"), Json("ABCDEF" + good.substr(6)),
                              Json("../" + good.substr(3)), Json(42), Json(nullptr)}) {
    EXPECT_EQ(errorOf(prepare(session.is_string() ? session.get<std::string>() : std::string("x"))),
              "Invalid session identifier.")
        << session;
  }
  // A request without the "session" key must get the same sentence as a malformed one.
  EXPECT_EQ(errorOf(send({{"id", 1}, {"action", "prepare"}})), "Invalid session identifier.");
  EXPECT_EQ(status()["prepared"], true);
}

TEST_F(SongSession, PlanRulesTearTheOldSongDownFirst) {
  // Lays the changes over a plan that is valid for one tone, so each bad plan below differs from a
  // good one in a single key.
  auto plan = [](Json changes) {
    Json p{{"schema", 1}, {"tone_count", 1}, {"cues", Json::array({Json{{"frame", 0}, {"slot", 0}}})}};
    for (auto& [k, v] : changes.items()) p[k] = v;
    return p;
  };
  Json manyCues = Json::array();
  // The cues stay in order, use slot 0 and end at frame 12,800, well inside the 48,000-frame song.
  // Their number, 129, is then the one thing left to refuse.
  for (int i = 0; i < 129; ++i) manyCues.push_back({{"frame", i * 100}, {"slot", 0}});
  for (const Json& bad : {plan({{"schema", 2}}), plan({{"cues", Json::array()}}), plan({{"cues", manyCues}}),
                          plan({{"tone_count", 0}}), plan({{"tone_count", 5}}), plan({{"tone_count", 1.5}}),
                          plan({{"schema", "1"}})}) {
    // A good song is prepared anew in every round. Without it, "prepared" would already be false
    // from the round before and the status check would prove nothing.
    ASSERT_EQ(prepare(makeSession(folder.path()))["ok"], true);
    SessionSpec spec;
    spec.plan = bad;
    EXPECT_EQ(errorOf(prepare(makeSession(folder.path(), spec))), "Invalid song plan.") << bad;
    EXPECT_EQ(status()["prepared"], false);
  }
}

TEST_F(SongSession, AudioFilesMustBeStereo48kWithinTenMinutes) {
  const std::string wrong = "Prepared audio must be stereo 48 kHz, up to ten minutes.";
  // Each pair breaks one property: stereo at the wrong rate, then mono at the right one. The file
  // written here replaces the backing track that makeSession made.
  for (auto [rate, channels] : {std::pair{44100, 2}, std::pair{48000, 1}}) {
    const std::string id = makeSession(folder.path());
    writeWav((fs::path(folder.path()) / id / "backing.wav").string(), 48000, channels, rate,
             [](int64_t, int) { return 0.0f; });
    EXPECT_EQ(errorOf(prepare(id)), wrong) << rate << " " << channels;
  }
  const std::string missing = makeSession(folder.path());
  fs::remove(fs::path(folder.path()) / missing / "backing.wav");
  EXPECT_EQ(errorOf(prepare(missing)), "The file does not exist.");
  // Text under a .wav name must be refused by its content. A file that is missing or not audio
  // gets its own sentence, apart from the one about rate, channels and length.
  const std::string notWav = makeSession(folder.path());
  std::ofstream(fs::path(folder.path()) / notWav / "backing.wav") << "not audio at all";
  EXPECT_EQ(errorOf(prepare(notWav)), "Format not recognised.");

  SessionSpec nan;
  nan.backing = [](int64_t frame, int) { return frame == 100 ? NAN : 0.0f; };
  EXPECT_EQ(errorOf(prepare(makeSession(folder.path(), nan))), "Invalid backing audio.");
  SessionSpec shortDry;
  // One frame short of the 48,000-frame backing, so the two lengths must match exactly and no
  // tolerance is allowed.
  shortDry.dryFrames = 47'999;
  EXPECT_EQ(errorOf(prepare(makeSession(folder.path(), shortDry))), "Dry and backing tracks must align.");
  SessionSpec noDry;
  // Zero dry frames stand for a song without a dry track, which is accepted. A dry track is
  // optional, but one that is present must align.
  noDry.dryFrames = 0;
  EXPECT_EQ(prepare(makeSession(folder.path(), noDry))["ok"], true);
}

// A track is decoded piece by piece into the memory the kernel keeps, so a file that yields fewer
// frames than its header promised must still fail as unreadable, never leave a tail of whatever
// that memory held; and a dry track the kernel refuses reads as misaligned, like one of another
// length.
TEST_F(SongSession, TracksThatEndEarlyOrHoldNonFiniteSamplesAreRefused) {
  const std::string unreadable = "Prepared audio must be stereo 48 kHz, up to ten minutes.";
  // Returns a function that replaces a track with 48,000 frames of FLAC, still under its .wav
  // name. Halving the file's bytes leaves the header at the front intact, so it goes on promising
  // all the frames. The whole-file cases must succeed, which shows that the cut, not the encoding,
  // causes the refusal.
  auto flac = [](bool cutShort) {
    return [cutShort](const fs::path& track) {
      writeWav(track.string(), 48'000, 2, 48000, SessionSpec{}.backing, Encoding::flac);
      if (cutShort) fs::resize_file(track, fs::file_size(track) / 2);
    };
  };
  struct Case {
    const char* name;
    const char* track;
    std::function<void(const fs::path&)> write;
    std::string error;
  };
  const Case cases[] = {
      {"whole FLAC backing", "backing.wav", flac(false), "(succeeded)"},
      {"FLAC backing cut short", "backing.wav", flac(true), unreadable},
      {"whole FLAC dry track", "dry.wav", flac(false), "(succeeded)"},
      {"FLAC dry track cut short", "dry.wav", flac(true), unreadable},
      {"NaN in the dry track", "dry.wav",
       [](const fs::path& track) {
         // The NaN sits in the very last sample, the right channel of frame 47,999, so a check
         // that stops early or looks at one channel would miss it.
         writeWav(track.string(), 48'000, 2, 48000, [](int64_t frame, int channel) {
           return frame == 47'999 && channel == 1 ? NAN : 0.1f;
         });
       },
       "Dry and backing tracks must align."},
  };
  for (const Case& c : cases) {
    const std::string id = makeSession(folder.path());
    c.write(fs::path(folder.path()) / id / c.track);
    EXPECT_EQ(errorOf(prepare(id)), c.error) << c.name;
  }
}

TEST_F(SongSession, GuitarSilenceAndCueRules) {
  struct Case {
    Json planChanges;
    std::string error;  // empty: accepted
  };
  // The limits follow from a song of 48,000 frames. Guitar silence may cover all of it but not one
  // frame more, while a cue must fall on a frame that exists, so 48,000 is already too late. The
  // first cue must sit at frame 0 and later ones must strictly rise. Slot 1 is refused where the
  // plan adds no second tone.
  const Case cases[] = {
      {{{"guitar_silence_frames", 48000}}, ""},
      {{{"guitar_silence_frames", 48001}}, "Invalid guitar silence range."},
      {{{"guitar_silence_frames", -1}}, "Invalid guitar silence range."},
      {{{"guitar_silence_frames", 10.5}}, "Invalid guitar silence range."},
      {{{"tone_count", 2}, {"cues", Json::parse(R"([{"frame":0,"slot":0},{"frame":24000,"slot":1}])")}}, ""},
      {{{"cues", Json::parse(R"([{"frame":1,"slot":0}])")}}, "Invalid ordered tone cue."},
      {{{"tone_count", 2}, {"cues", Json::parse(R"([{"frame":0,"slot":0},{"frame":0,"slot":1}])")}}, "Invalid ordered tone cue."},
      {{{"cues", Json::parse(R"([{"frame":0,"slot":1}])")}}, "Invalid ordered tone cue."},
      {{{"cues", Json::parse(R"([{"frame":0,"slot":0},{"frame":48000,"slot":0}])")}}, "Invalid ordered tone cue."},
      {{{"cues", Json::parse(R"([{"frame":0.5,"slot":0}])")}}, "Invalid ordered tone cue."},
  };
  for (const auto& c : cases) {
    SessionSpec spec;
    for (auto& [k, v] : c.planChanges.items()) spec.plan[k] = v;
    // Keeps one tone entry per tone the plan counts, so a two-tone case is judged by its cues and
    // not by a missing snapshot.
    spec.tones.resize(spec.plan["tone_count"].get<size_t>());
    auto reply = prepare(makeSession(folder.path(), spec));
    EXPECT_EQ(reply["ok"], c.error.empty()) << c.planChanges;
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf(reply), c.error) << c.planChanges;
    }
  }
}

TEST_F(SongSession, IncompatibleSnapshotsAreRefused) {
  // Builds a song with a single tone whose snapshot record is passed through the given edit,
  // leaving the rest of the session at its defaults.
  auto withEdit = [](std::function<void(Json&)> edit) {
    SessionSpec spec;
    spec.tones = {SnapshotEdits{{}, std::move(edit)}};
    return spec;
  };
  auto dropOne = withEdit([](Json& r) { r["parameters"].erase(r["parameters"].begin()); });
  auto otherVersion = withEdit([](Json& r) { r["version"] = 65793; });
  // The value is finite but far out of range. The record still has its full set of parameters and
  // its own version, so it gets the sentence about values and not the one about compatibility.
  auto badValue = withEdit([](Json& r) { r["parameters"].begin().value() = 1e9f; });
  EXPECT_EQ(errorOf(prepare(makeSession(folder.path(), dropOne))), "Tone snapshot is incompatible.");
  EXPECT_EQ(errorOf(prepare(makeSession(folder.path(), otherVersion))), "Tone snapshot is incompatible.");
  EXPECT_EQ(errorOf(prepare(makeSession(folder.path(), badValue))), "Tone state value is invalid.");
  auto report = status();
  EXPECT_EQ(report["prepared"], false);  // the kernel exists, the song is not prepared
  EXPECT_EQ(report["position_frame"], 0);
}

// The engine keeps reading requests while a prepare is under way, so replies can come out of
// order: here the refusal of request 2 arrives before the answer to request 1.
TEST_F(SongSession, RequestsDuringAPrepareAreBusyAndShutdownStillActs) {
  const std::string id = makeSession(folder.path());
  // Written directly because send() would wait for the reply, and the second request has to arrive
  // while the prepare is still running.
  ASSERT_TRUE(engine->writeLine(Json{{"id", 1}, {"action", "prepare"}, {"session", id}}.dump()));
  ASSERT_TRUE(engine->writeLine(R"({"id":2,"action":"status"})"));
  // Falling back to an empty object turns a missing reply into a failed comparison instead of a
  // parse exception.
  auto busy = Json::parse(engine->readLine().value_or("{}"));
  EXPECT_EQ(busy, Json::parse(R"({"error":"Song engine busy.","id":2,"ok":false})"));
  EXPECT_EQ(Json::parse(engine->readLine().value_or("{}"))["id"], 1);  // the prepare finishes

  // Shutdown is the exception to the busy rule. It is answered at once, ahead of the running
  // prepare, and the program exits with status 0.
  ASSERT_TRUE(engine->writeLine(Json{{"id", 3}, {"action", "prepare"}, {"session", id}}.dump()));
  ASSERT_TRUE(engine->writeLine(R"({"id":4,"action":"shutdown"})"));
  EXPECT_EQ(engine->readLine(), std::optional<std::string>(R"({"id":4,"ok":true,"result":{"closed":true}})"));
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_EQ(engine->readLine(std::chrono::milliseconds(300)), std::nullopt);  // the abandoned prepare is silent
}

TEST_F(SongSession, ConfigureRules) {
  SessionSpec spec;
  spec.frames = spec.dryFrames = 2'880'000;  // one minute
  spec.plan["bpm"] = 90;
  const std::string id = makeSession(folder.path(), spec);
  struct Case {
    Json request;
    std::string error;
  };
  // The values sit right at the limits: an empty range, an end one frame past the song, a loop of
  // 4,799 frames where 4,800 is long enough, and repeat counts of 0 and 33. Fractions, strings and
  // a missing repeat count must be refused with the same sentence as a number out of range.
  const Case cases[] = {
      {{{"start_frame", 2'880'000}}, "Invalid song range."},
      {{{"start_frame", 100.5}}, "Invalid song range."},
      {{{"start_frame", 10}, {"end_frame", 10}}, "Invalid song range."},
      {{{"end_frame", 2'880'001}}, "Invalid song range."},
      {{{"start_frame", "0"}}, "Invalid song range."},
      {{{"loop", {{"start", 0}, {"end", 4799}, {"repeats", 1}}}}, "Invalid bounded loop."},
      {{{"loop", {{"start", 0}, {"end", 4800}, {"repeats", 0}}}}, "Invalid bounded loop."},
      {{{"loop", {{"start", 0}, {"end", 4800}, {"repeats", 33}}}}, "Invalid bounded loop."},
      {{{"loop", {{"start", 0}, {"end", 4800}, {"repeats", 2.5}}}}, "Invalid bounded loop."},
      {{{"loop", {{"start", 0}, {"end", 4800}}}}, "Invalid bounded loop."},
      {{{"count_in_beats", 3}}, "Invalid count-in."},
      {{{"count_in_beats", "4"}}, "Invalid count-in."},
      {{{"input_channel", 2}}, "Choose input channel 1 or 2."},
  };
  ASSERT_EQ(prepare(id)["ok"], true);
  // The cases share one prepared song, so a refused render must leave it prepared. Otherwise later
  // cases would fail for want of a song and not for their own reason.
  for (const auto& c : cases) {
    Json request = c.request;
    // Gives cases that name no end a short range, 0 to 4,800, which is also long enough to hold
    // the loops above.
    request["end_frame"] = request.value("end_frame", Json(4800));
    if (c.request.contains("end_frame")) request["end_frame"] = c.request["end_frame"];
    EXPECT_EQ(errorOf(render(request)), c.error) << c.request;
  }
  // bpm outside 15..300 fails even without a count-in.
  for (double bpm : {14.9, 300.1}) {
    SessionSpec tempo;
    tempo.plan["bpm"] = bpm;
    // The prepare succeeds with such a tempo; it is the render that refuses it.
    ASSERT_EQ(prepare(makeSession(folder.path(), tempo))["ok"], true);
    EXPECT_EQ(errorOf(render()), "Invalid count-in.") << bpm;
  }
}

TEST_F(SongSession, TenMinuteLimitCountsLoopPassesAndCountIn) {
  SessionSpec spec;
  spec.frames = spec.dryFrames = 2'880'000 + 4'800;
  spec.dryFrames = 0;
  const std::string id = makeSession(folder.path(), spec);
  ASSERT_EQ(prepare(id)["ok"], true);
  // Ten passes of 2,880,000 frames make 28,800,000, which is exactly ten minutes at 48 kHz. The
  // loop alone just reaches the limit, so it is the count-in that goes over it.
  Json tooLong{{"loop", {{"start", 0}, {"end", 2'880'000}, {"repeats", 10}}}, {"count_in_beats", 8}};
  EXPECT_EQ(errorOf(render(tooLong)), "Song range and count-in exceed ten minutes.");
}

TEST_F(SongSession, MonitorLevelAndToneSwitchOnAPreparedSong) {
  SessionSpec spec;
  spec.plan["tone_count"] = 2;
  spec.tones.resize(2);
  ASSERT_EQ(prepare(makeSession(folder.path(), spec))["ok"], true);
  const std::string levelMessage = "Monitor level must be 0–50%.";
  // Both ends of the range are allowed, and a whole number is as good as a fraction.
  for (const Json& level : {Json(0.5), Json(0), Json(0.25)}) {
    EXPECT_EQ(send({{"id", 1}, {"action", "monitor"}, {"level", level}})["ok"], true) << level;
  }
  // Values just outside the range and values that are not numbers get the same sentence. A boolean
  // must not pass as 0 or 1.
  for (const Json& level : {Json(0.51), Json(-0.01), Json("0.3"), Json(true), Json(nullptr)}) {
    EXPECT_EQ(errorOf(send({{"id", 1}, {"action", "monitor"}, {"level", level}})), levelMessage) << level;
  }
  // Prepared but not playing: no tone can be switched.
  EXPECT_EQ(errorOf(send({{"id", 1}, {"action", "tone"}, {"slot", 0}})), "Choose a prepared tone during playback.");
}

// SetUp starts a new engine for each test, so no song has been prepared here.
TEST_F(SongSession, RenderBeforePrepareIsUnavailable) {
  EXPECT_EQ(errorOf(render()), "Offline renderer is unavailable.");
}

TEST_F(SongSession, RenderedTakeOfOneSecondIsCompleteAndExact) {
  SessionSpec spec;
  spec.frames = spec.dryFrames = 96'000;
  const std::string id = makeSession(folder.path(), spec);
  ASSERT_EQ(prepare(id)["ok"], true);
  // The range starts inside the song, so a render that ignored start_frame would show up in the
  // sample comparison below. It spans 72,000 - 24,000 = 48,000 frames, one second.
  auto reply = render({{"start_frame", 24'000}, {"end_frame", 72'000}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& report = reply["result"];
  EXPECT_EQ(report["running"], false);
  EXPECT_EQ(report["recording"], false);
  EXPECT_EQ(report["message"], "Playback stopped. Hardware audio is off.");
  const Json& take = report["take"];
  EXPECT_EQ(take["complete"], true);
  EXPECT_EQ(take["error"], nullptr);
  EXPECT_EQ(take["frames"], Json::array({48000, 48000, 48000, 48000}));
  EXPECT_EQ(take["first_frames"], Json::array({0, 0, 0, 0}));
  EXPECT_EQ(take["start_frame"], 24000);
  EXPECT_EQ(take["end_frame"], 72000);
  EXPECT_EQ(take["id"].get<std::string>().size(), 36u);

  const fs::path takePath = takeFolder(id, take);
  std::ifstream metadata(takePath / "take.json");
  std::stringstream text;
  text << metadata.rdbuf();
  EXPECT_EQ(Json::parse(text.str()), take);
  EXPECT_EQ(text.str(), take.dump(2) + "\n");  // indented, keys sorted
  // Only the owner may enter the take folder. The mask leaves out the set-id and sticky bits,
  // which are not part of this rule.
  EXPECT_EQ(fs::status(takePath).permissions() & fs::perms::all, fs::perms::owner_all);

  // The backing stream is the track itself, frame for frame, where no fade or click applies.
  auto backing = readWav((takePath / "backing.wav").string());
  ASSERT_EQ(backing.left.size(), 48000u);
  EXPECT_EQ(backing.rate, 48000);
  // A step of 97 checks about 495 frames spread over the second. Frame i of the file is frame i +
  // 24,000 of the song.
  for (size_t i = 0; i < 48000; i += 97) {
    ASSERT_FLOAT_EQ(backing.left[i], spec.backing(int64_t(i) + 24000, 0)) << i;
    ASSERT_FLOAT_EQ(backing.right[i], spec.backing(int64_t(i) + 24000, 1)) << i;
  }
}

TEST_F(SongSession, CountInClicksLeadTheBackingAndTheGuitarWaits) {
  SessionSpec spec;
  // At 120 beats a minute a beat lasts 48,000 * 60 / 120 = 24,000 frames, so four beats take
  // 96,000. The count-in is part of the take and comes before the song's 48,000 frames.
  spec.plan["bpm"] = 120;
  const std::string id = makeSession(folder.path(), spec);
  ASSERT_EQ(prepare(id)["ok"], true);
  auto reply = render({{"count_in_beats", 4}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& take = reply["result"]["take"];
  EXPECT_EQ(take["count_in_frames"], 96000);
  EXPECT_EQ(take["frames"][0], 96000 + 48000);
  auto backing = readWav((takeFolder(id, take) / "backing.wav").string());
  auto guitar = readWav((takeFolder(id, take) / "guitar.wav").string());
  for (int beat = 0; beat < 4; ++beat) {
    const size_t at = size_t(beat) * 24000;
    // Looks ten frames past the beat because a click's waveform may well begin at zero.
    EXPECT_NE(backing.left[at + 10], 0.0f) << beat;          // a click sounds
    EXPECT_EQ(backing.left[at + 960 + 10], 0.0f) << beat;    // and is 960 frames long
  }
  for (size_t i = 0; i < 96000; i += 31) ASSERT_EQ(guitar.left[i], 0.0f) << i;
}

TEST_F(SongSession, LoopPassesWithEdgeFades) {
  const std::string id = makeSession(folder.path());
  ASSERT_EQ(prepare(id)["ok"], true);
  // Each pass is 9,600 - 4,800 = 4,800 frames, and three of them give the 14,400 frames expected
  // in every stream.
  auto reply = render({{"loop", {{"start", 4800}, {"end", 9600}, {"repeats", 3}}}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& take = reply["result"]["take"];
  EXPECT_EQ(take["frames"], Json::array({14400, 14400, 14400, 14400}));
  auto backing = readWav((takeFolder(id, take) / "backing.wav").string());
  for (size_t pass = 0; pass < 3; ++pass) {
    const size_t at = pass * 4800;
    EXPECT_EQ(backing.left[at], 0.0f) << pass;  // each pass fades in from silence
    // The middle of a pass is clear of the fades at both edges, so it must equal song frame 7,200
    // in each pass.
    EXPECT_FLOAT_EQ(backing.left[at + 2400], SessionSpec{}.backing(4800 + 2400, 0)) << pass;
  }
}

TEST_F(SongSession, WithoutDryTrackDryAndGuitarAreSilent) {
  SessionSpec spec;
  spec.dryFrames = 0;
  const std::string id = makeSession(folder.path(), spec);
  ASSERT_EQ(prepare(id)["ok"], true);
  auto reply = render();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  for (const char* stream : {"dry.wav", "guitar.wav"}) {
    auto audio = readWav((takeFolder(id, reply["result"]["take"]) / stream).string());
    // The streams are still written at full length. Their samples must be exactly zero, not merely
    // quiet.
    ASSERT_EQ(audio.left.size(), 48000u);
    for (size_t i = 0; i < audio.left.size(); ++i) ASSERT_EQ(audio.left[i], 0.0f) << stream << " " << i;
  }
}

TEST_F(SongSession, APrepareAfterARenderForgetsTheTake) {
  const std::string id = makeSession(folder.path());
  ASSERT_EQ(prepare(id)["ok"], true);
  ASSERT_EQ(render()["ok"], true);
  EXPECT_TRUE(status()["take"].is_object());
  // Preparing the same session again is enough to clear the take from the status, even though the
  // song has not changed.
  ASSERT_EQ(prepare(id)["ok"], true);
  EXPECT_EQ(status()["take"], nullptr);
}

}  // namespace
}  // namespace ravo::testing

namespace ravo::testing {
namespace {

// Root mean square of the samples from "from" up to but not including "to". The range must not be
// empty, since its length is the divisor, and must lie within x. Summing in double keeps rounding
// small over thousands of samples.
double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

TEST_F(SongSession, GuitarSwitchesToneAtTheCueWithA480FrameCrossfade) {
  SessionSpec spec;
  spec.plan["tone_count"] = 2;
  spec.plan["cues"] = Json::parse(R"([{"frame":0,"slot":0},{"frame":24000,"slot":1}])");
  // The tones are given output gains 24 dB apart, so the level of the guitar stream tells which
  // one is sounding.
  spec.tones = {SnapshotEdits{{{"Output Gain", 0.0f}}, {}}, SnapshotEdits{{{"Output Gain", -24.0f}}, {}}};
  const std::string id = makeSession(folder.path(), spec);
  ASSERT_EQ(prepare(id)["ok"], true);
  auto reply = render();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  auto guitar = readWav((takeFolder(id, reply["result"]["take"]) / "guitar.wav").string());
  const double loud = rms(guitar.left, 20000, 24000);
  // Starts 480 frames after the cue, when the crossfade must be over, and is as long as the window
  // before the cue.
  const double quiet = rms(guitar.left, 24480, 28480);
  // Makes sure there is a signal to compare; with silence the ratio below would mean nothing.
  ASSERT_GT(loud, 0.01);
  EXPECT_NEAR(20 * std::log10(quiet / loud), -24.0, 1.0);  // the second tone, fully
  // Frames 120 to 360 of the 480-frame fade. A drop of 24 dB leaves about 0.063 of the level, so
  // the bounds are roughly 0.8 and 0.095 of the loud tone: an abrupt switch in either direction
  // falls outside them.
  const double during = rms(guitar.left, 24120, 24360);      // the middle of the crossfade
  EXPECT_LT(during, 0.8 * loud);
  EXPECT_GT(during, 1.5 * quiet);
  // The last 480 frames before the cue must hold their level, so the fade starts at the cue and is
  // not centred on it.
  EXPECT_NEAR(rms(guitar.left, 23520, 24000), loud, 0.05 * loud);  // nothing changes before the cue
}

TEST_F(SongSession, TakeFolderThatCannotBeMadeFailsTheRender) {
  const std::string id = makeSession(folder.path());
  ASSERT_EQ(prepare(id)["ok"], true);
  // A plain file takes the name of the folder that holds the takes. It is put there after the
  // prepare, so the failure belongs to the render.
  std::ofstream(fs::path(folder.path()) / id / "takes") << "in the way";
  auto reply = render();
  EXPECT_EQ(errorOf(reply), "A file is in the way of the folder.");
  // The engine must survive the failed render and still answer.
  auto report = status();
  EXPECT_EQ(report["running"], false);
  EXPECT_EQ(report["take"], nullptr);  // no take was begun
}

}  // namespace
}  // namespace ravo::testing
