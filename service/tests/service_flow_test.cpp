// The studio and song flows end to end: the real service with the real engines and the stand-in
// plug-in, driven over HTTP as the page drives it.
#include "service_process.h"

#include <cmath>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ravo::service::testing {
namespace {

namespace fs = std::filesystem;

// The children of `parent` named `name` (the engines the service started).
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  // Walks /proc, where each all-digit directory is one running process. An unreaped child still
  // has an entry there, which is why its state matters as well as its name and parent.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this read. The text is then empty, no parentheses
    // are found, and the entry is skipped instead of failing the test.
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // A stat line looks like `412 (tone-host) S 400 ...`. The name may itself contain spaces or
    // parentheses, so it runs from the first `(` to the last `)`, and splitting on spaces would be
    // unreliable.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skipping the `)` and the space after it leaves `S 400 ...`, so the state and the parent's
    // pid are the first two fields read.
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    // State Z is a process that has ended but has not been reaped; counting it would make a dead
    // engine look alive. The kernel keeps only 15 characters of the name, which both engine names
    // fit within.
    if (ppid == parent && text.substr(open + 1, close - open - 1) == name && state != 'Z') found.push_back(std::stoi(pid));
  }
  return found;
}

// Counts frames, not samples, so a mono and a stereo file of equal length and rate compare equal.
// A file that cannot be opened gives -1.
int64_t framesOf(const fs::path& file) {
  // libsndfile requires the format field to be zero when it opens an ordinary file for reading,
  // hence the braces.
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (sound == nullptr) return -1;
  sf_close(sound);
  return info.frames;
}

// Keeps just the permission bits. A missing path gives 0, so a comparison with 0600 or 0700 also
// proves that the path exists.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// googletest builds a new fixture for every test, so each one has its own scratch folder, service
// and client. Within a test the folder outlives a restart, and that is how persistence is checked.
class ServiceFlow : public ::testing::Test {
protected:
  void SetUp() override { start(); }

  // Launches a service on the same data folder and connects a client to it. An earlier service
  // must have exited first, because the new process is created before the old ServiceProcess
  // object is released.
  void start() {
    // After a restart the previous service's ready file would still be here, and waitReady could
    // take its outdated address for the new one.
    fs::remove(scratch.path() / "ready.json");
    service = std::make_unique<ServiceProcess>(
        ServiceProcess::desktopArguments(scratch.path() / "ready.json", data(), ::getpid()));
    auto ready = service->waitReady(scratch.path() / "ready.json");
    ASSERT_TRUE(ready && ready->contains("url")) << (ready ? ready->dump() : "no ready file");
    client = std::make_unique<ServiceClient>(*ready);
  }

  // Stops the service in the orderly way: the request must be accepted and the process must exit
  // with 0 before the next one starts.
  void restart() {
    ASSERT_EQ(client->post("app/shutdown").status, 200);
    ASSERT_EQ(service->waitExit(), 0);
    start();
  }

  fs::path data() const { return scratch.path() / "data"; }

  // Runs a job to its end: the request must be accepted, then the job is awaited through the given
  // state path. It uses EXPECT because ASSERT cannot be used in a function that returns a value. A
  // job without a result yields an empty object.
  Json completed(const std::string& statePath, const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.raw;
    Json job = client->waitJob(statePath, reply);
    EXPECT_EQ(job["state"], "completed") << job.dump();
    return job.value("result", Json::object());
  }
  // For requests that start a job and should succeed. Immediate answers, refusals and jobs
  // expected to fail go through `client` directly.
  Json studio(const std::string& path, const Json& body = Json::object()) {
    return completed("studio/state", client->post(path, body));
  }
  Json song(const std::string& path, const Json& body) { return completed("song/state", client->post(path, body)); }

  // Members are destroyed in reverse order, so the client and the service object go before the
  // folder they work with.
  ScratchFolder scratch;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<ServiceClient> client;
};

TEST_F(ServiceFlow, StudioChecksConnectsAdjustsSavesRendersAndCompares) {
  Json readiness = studio("studio/readiness");
  EXPECT_EQ(readiness["status"], "checked");
  EXPECT_EQ(readiness["checks"], 1);
  // Posting runs a new check and raises the count, while getting only reports the last one: 1,
  // still 1, then 2.
  EXPECT_EQ(client->get("studio/readiness").body["checks"], 1);
  EXPECT_EQ(studio("studio/readiness")["checks"], 2);

  // Nothing of the tone host answers before it is connected.
  EXPECT_EQ(client->post("studio/command", {{"command", "gain 70"}}).status, 409);
  studio("studio/connect");
  Json state = client->get("studio/state").body;
  EXPECT_TRUE(state["connected"]);
  EXPECT_EQ(state["status"]["component"], "Kelvo Drissel X");
  EXPECT_EQ(childrenNamed(service->pid(), "tone-host").size(), 1u);

  studio("studio/command", {{"command", "gain 70"}});
  EXPECT_DOUBLE_EQ(client->get("studio/state").body["gain_percent"].get<double>(), 70.0);
  // Saving takes the gain set just before it, so Crunch holds 70 and Clean holds 20.
  studio("studio/tones/save", {{"name", "Crunch"}});
  studio("studio/command", {{"command", "gain 20"}});
  studio("studio/tones/save", {{"name", "Clean"}});
  // With the gain at 20 here, the 70 seen after the restore below can only come from the saved
  // tone.
  EXPECT_DOUBLE_EQ(client->get("studio/state").body["gain_percent"].get<double>(), 20.0);

  // Bad commands are refused at once and change nothing.
  for (const char* bad : {"gain 101", "gain -1", "gain loud", "gain", "louder please"}) {
    // 101 and -1 lie just outside the range of 0 to 100; the others have a word for a number, no
    // number, or an unknown command.
    EXPECT_EQ(client->post("studio/command", {{"command", bad}}).status, 400) << bad;
  }

  // Restoring brings the saved gain back, read back from the plug-in.
  studio("studio/tones/restore", {{"name", "Crunch"}});
  EXPECT_DOUBLE_EQ(client->get("studio/state").body["gain_percent"].get<double>(), 70.0);
  Json tones = client->get("studio/tones").body["tones"];
  ASSERT_EQ(tones.size(), 2u);
  // A tone stores gain as a fraction, so 70 percent reads 0.7. Finding it at index 0 shows the
  // list in saving order: Crunch was saved before Clean.
  EXPECT_NEAR(tones[0]["controls"]["gain"].get<double>(), 0.7, 1e-6);
  EXPECT_FALSE(tones[0].contains("key"));

  Json rendered = studio("studio/render", {{"tone", "Clean"}});
  Reply audio = client->get("studio/audio?id=" + rendered["audio"].get<std::string>());
  EXPECT_EQ(audio.status, 200);
  EXPECT_EQ(audio.contentType, "audio/wav");
  EXPECT_EQ(audio.raw.substr(0, 4), "RIFF");
  // A peak above zero rules out a well-formed but silent file.
  EXPECT_GT(rendered["stats"]["peak"].get<double>(), 0.0);

  // A clip at another rate and in stereo is converted for the tone host.
  const std::string clip = client->upload("clip.wav", sineWav(1.0, 44100, 330, 8000, 2));
  Json fromClip = studio("studio/render", {{"upload", clip}});
  EXPECT_EQ(client->get("studio/audio?id=" + fromClip["audio"].get<std::string>()).status, 200);

  Json comparison = studio("studio/compare", {{"a", "Clean"}, {"b", "Crunch"}});
  for (const char* side : {"a", "b"}) {
    EXPECT_EQ(client->get("studio/audio?id=" + comparison[side]["audio"].get<std::string>()).status, 200) << side;
  }
  EXPECT_TRUE(comparison["same_input"]);

  for (const char* id : {"../../tones.json", "nothing", ""}) {
    // A path, an unknown id and an empty id all get the same answer.
    EXPECT_EQ(client->get(std::string("studio/audio?id=") + id).status, 404) << id;
  }

  // Rename and delete keep the list and the files in step.
  EXPECT_EQ(client->post("studio/tones/rename", {{"name", "Clean"}, {"new_name", "Crunch"}}).status, 409);
  // The new name is free, unlike in the request above, where Crunch still belonged to another
  // tone.
  EXPECT_EQ(client->post("studio/tones/rename", {{"name", "Clean"}, {"new_name", "Glassy clean"}}).status, 200);
  EXPECT_EQ(client->post("studio/tones/delete", {{"name", "Crunch"}}).status, 200);
  tones = client->get("studio/tones").body["tones"];
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0]["name"], "Glassy clean");
  // Two tones were saved and one deleted, so one state file must remain; two would mean the delete
  // only touched the list.
  size_t stateFiles = 0;
  for ([[maybe_unused]] const auto& file : fs::directory_iterator(data() / "studio" / "states")) ++stateFiles;
  EXPECT_EQ(stateFiles, 1u);
  EXPECT_EQ(client->post("studio/tones/restore", {{"name", "Crunch"}}).status, 404);
  EXPECT_EQ(modeOf(data() / "tones.json"), 0600u);

  studio("studio/disconnect");
  EXPECT_FALSE(client->get("studio/state").body["connected"]);
  // The process may take a moment to disappear after the job completes, so this polls for up to
  // 100 × 50 ms, or 5 seconds.
  for (int i = 0; i < 100 && !childrenNamed(service->pid(), "tone-host").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(childrenNamed(service->pid(), "tone-host").empty());

  // Tones outlive the service.
  restart();
  EXPECT_EQ(client->get("studio/tones").body["tones"].size(), 1u);
  // The count survives the restart too, and reading it does not run a third check.
  EXPECT_EQ(client->get("studio/readiness").body["checks"], 2);
}

TEST_F(ServiceFlow, ATonehostThatDiesFailsItsJobAndCanBeConnectedAgain) {
  studio("studio/connect");
  const auto hosts = childrenNamed(service->pid(), "tone-host");
  // ASSERT, because indexing an empty list on the next line would be undefined.
  ASSERT_EQ(hosts.size(), 1u);
  ::kill(hosts[0], SIGKILL);
  // Waits directly, since `studio` would report the expected failure as a test error.
  Json job = client->waitJob("studio/state", client->post("studio/command", {{"command", "gain 50"}}));
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["error"], "The tone host stopped unexpectedly. Connect the studio again.");
  // The failed job also clears the connection, and the connect that follows must bring up a
  // working host.
  EXPECT_FALSE(client->get("studio/state").body["connected"]);
  studio("studio/connect");
  studio("studio/command", {{"command", "gain 50"}});
  EXPECT_DOUBLE_EQ(client->get("studio/state").body["gain_percent"].get<double>(), 50.0);
}

TEST_F(ServiceFlow, ASongIsCreatedCuedSlowedRenderedAndItsTakesArchived) {
  studio("studio/connect");
  studio("studio/command", {{"command", "gain 30"}});
  studio("studio/tones/save", {{"name", "Verse"}});
  studio("studio/command", {{"command", "gain 90"}});
  studio("studio/tones/save", {{"name", "Chorus"}});

  const std::string backing = client->upload("backing.wav", sineWav(4.0, 44100, 110, 6000, 2), 100'000);
  const std::string dry = client->upload("dry.wav", sineWav(3.5, 48000, 220, 4000));  // shorter: padded
  Json created = song("songs/create", {{"name", "Blues in A"}, {"bpm", 96}, {"backing", backing}, {"dry", dry}});
  const std::string id = created["song"]["id"];
  const fs::path folder = data() / "songs" / id;
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "song.json"), 0600u);
  EXPECT_NEAR(created["song"]["seconds"].get<double>(), 4.0, 1e-3);
  EXPECT_EQ(framesOf(folder / "dry.wav"), framesOf(folder / "backing.wav"));
  // The uploads were used up.
  EXPECT_EQ(client->post("songs/create", {{"name", "Again"}, {"bpm", 96}, {"backing", backing}}).status, 404);

  Json cue = song("songs/cue", {{"song", id}, {"time", 1.0}, {"tone", "Chorus"}})["cue"];
  EXPECT_EQ(cue["label"], "Cue 1");
  Json second = song("songs/cue", {{"song", id}, {"time", 3.0}, {"label", "Out"}})["cue"];
  Json edited = song("songs/cue/edit", {{"song", id}, {"cue", cue["id"]}, {"time", 2.0}, {"label", "Chorus"}, {"note", "dig in"}})["cue"];
  EXPECT_EQ(edited["time"], 2.0);
  EXPECT_EQ(edited["note"], "dig in");
  song("songs/cue/remove", {{"song", id}, {"cue", second["id"]}});
  EXPECT_EQ(client->get("songs/get?song=" + id).body["song"]["cues"].size(), 1u);
  EXPECT_EQ(client->post("songs/cue", {{"song", id}, {"time", 4.5}}).status, 400);  // past the end
  EXPECT_EQ(client->post("songs/settings", {{"song", id}, {"speed", 0.4}}).status, 400);
  EXPECT_EQ(client->post("songs/settings", {{"song", id}, {"count_in_beats", 2}}).status, 400);
  // Loops the song engine would refuse at the next render: 33 passes, or shorter than 0.1 s.
  for (const Json& loop : {Json{{"start", 0.5}, {"end", 1.5}, {"repeats", 33}}, Json{{"start", 0.5}, {"end", 0.55}, {"repeats", 2}}}) {
    EXPECT_EQ(client->post("songs/settings", {{"song", id}, {"loop", loop}}).status, 400) << loop.dump();
  }
  EXPECT_EQ(client->post("songs/settings", {{"song", id}, {"tones", {"Nope"}}}).status, 404);

  Json settings = song("songs/settings", {{"song", id}, {"speed", 0.8}, {"count_in_beats", 4}, {"tones", {"Verse"}},
                                          {"range", nullptr}, {"loop", {{"start", 0.5}, {"end", 1.5}, {"repeats", 2}}}})["song"];
  const double latency = settings["latency_seconds"];
  EXPECT_EQ(settings["prepared_speed"], 0.8);
  EXPECT_NEAR(static_cast<double>(framesOf(folder / "backing.wav")), 4.0 / 0.8 * 48000, 2);
  EXPECT_EQ(framesOf(folder / "dry.wav"), framesOf(folder / "backing.wav"));

  Json take = song("songs/render", {{"song", id}})["take"];
  EXPECT_TRUE(take["complete"]) << take.dump();

  // The session folder the engine played: the cue moved by the slowing and the stretcher's delay,
  // the slots in order, the tempo slowed with the track.
  std::ifstream planFile(folder / "plan.json");
  const Json plan = Json::parse(planFile);
  EXPECT_EQ(plan["tone_count"], 2);
  EXPECT_DOUBLE_EQ(plan["bpm"].get<double>(), 96 * 0.8);
  ASSERT_EQ(plan["cues"].size(), 2u);
  EXPECT_EQ(plan["cues"][0], (Json{{"frame", 0}, {"slot", 0}}));
  EXPECT_EQ(plan["cues"][1]["slot"], 1);
  EXPECT_EQ(plan["cues"][1]["frame"], std::llround((2.0 / 0.8 + latency) * 48000));
  EXPECT_TRUE(fs::exists(folder / "tone-0.plist") && fs::exists(folder / "tone-1.plist"));

  Json takes = client->get("songs/takes?song=" + id).body;
  ASSERT_EQ(takes["takes"].size(), 1u);
  const std::string takeId = takes["takes"][0]["id"];
  for (const char* stream : {"dry", "guitar", "mix", "backing"}) {
    Reply audio = client->get("songs/take-audio?song=" + id + "&take=" + takeId + "&stream=" + stream);
    EXPECT_EQ(audio.status, 200) << stream;
    EXPECT_EQ(audio.raw.substr(0, 4), "RIFF");
  }
  EXPECT_EQ(client->get("songs/take-audio?song=" + id + "&take=" + takeId + "&stream=../song").status, 404);

  song("songs/takes/archive", {{"song", id}, {"take", takeId}});
  takes = client->get("songs/takes?song=" + id).body;
  EXPECT_TRUE(takes["takes"].empty());
  ASSERT_EQ(takes["archived"].size(), 1u);
  EXPECT_TRUE(takes["archived"][0]["archived"]);
  song("songs/takes/restore", {{"song", id}, {"take", takeId}});
  EXPECT_EQ(client->get("songs/takes?song=" + id).body["takes"].size(), 1u);

  Json waveform = client->get("songs/waveform?song=" + id + "&points=100").body;
  EXPECT_EQ(waveform["peaks"].size(), 100u);
  EXPECT_NEAR(waveform["seconds"].get<double>(), 4.0, 1e-3);

  // Everything is still there after a restart.
  restart();
  Json songs = client->get("song/state").body["songs"];
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0]["name"], "Blues in A");
  EXPECT_EQ(songs[0]["cues"][0]["label"], "Chorus");
}

TEST_F(ServiceFlow, ASongWithoutToneSlotsPlaysThroughTheDefaultTone) {
  const std::string backing = client->upload("b.wav", sineWav(1.0, 48000, 110, 6000));
  const std::string id = song("songs/create", {{"name", "No tones"}, {"bpm", 120}, {"backing", backing}})["song"]["id"];
  // The studio is never connected in this test, so rendering a song does not depend on it.
  Json take = song("songs/render", {{"song", id}})["take"];
  EXPECT_TRUE(take["complete"]);
  EXPECT_TRUE(fs::exists(data() / "default-tone.plist"));
}

// The song engine's kernel has four tone slots. A fifth distinct tone is refused where it is
// chosen (a cue, a cue's edit, the settings' tones), before any job, and nothing is stored; a
// tone the song already uses takes no new slot, and a song of four tones renders.
TEST_F(ServiceFlow, AFifthToneIsRefusedWhereItIsChosenAndFourTonesRender) {
  studio("studio/connect");
  for (const char* name : {"One", "Two", "Three", "Four", "Five"}) studio("studio/tones/save", {{"name", name}});
  const std::string backing = client->upload("b.wav", sineWav(2.0, 48000, 110, 6000));
  const std::string id = song("songs/create", {{"name", "Four tones"}, {"bpm", 120}, {"backing", backing}})["song"]["id"];
  song("songs/settings", {{"song", id}, {"tones", {"One", "Two"}}});
  song("songs/cue", {{"song", id}, {"time", 0.5}, {"tone", "Three"}});
  const Json onFour = song("songs/cue", {{"song", id}, {"time", 1.0}, {"tone", "Four"}})["cue"];
  const Json onOne = song("songs/cue", {{"song", id}, {"time", 1.5}, {"tone", "One"}})["cue"];  // no new slot

  const Json before = client->get("songs/get?song=" + id).body["song"];
  const struct {
    const char* what;
    const char* path;
    Json body;
  } refused[] = {
      {"a new cue on a fifth tone", "songs/cue", {{"song", id}, {"time", 1.2}, {"tone", "Five"}}},
      {"a cue whose tone the settings still use, moved to a fifth", "songs/cue/edit",
       {{"song", id}, {"cue", onOne["id"]}, {"tone", "Five"}}},
      {"settings adding a fifth tone to the cues' four", "songs/settings", {{"song", id}, {"tones", {"One", "Two", "Five"}}}},
      {"settings of five slots", "songs/settings", {{"song", id}, {"tones", {"One", "One", "Two", "Two", "Three"}}}},
  };
  for (const auto& request : refused) {
    const Reply reply = client->post(request.path, request.body);
    EXPECT_EQ(reply.status, 400) << request.what << ": " << reply.raw;
    EXPECT_EQ(reply.body.value("error", ""),
              "A song can use at most four tones. Choose one it already uses, or free a slot in its tones or cues first.")
        << request.what;
    EXPECT_FALSE(reply.body.contains("job")) << request.what;
  }
  EXPECT_EQ(client->get("songs/get?song=" + id).body["song"], before);

  // The only cue on a tone may move to another: the song still has four.
  song("songs/cue/edit", {{"song", id}, {"cue", onFour["id"]}, {"tone", "Five"}});
  Json take = song("songs/render", {{"song", id}})["take"];
  EXPECT_TRUE(take["complete"]) << take.dump();
  std::ifstream planFile(data() / "songs" / id / "plan.json");
  EXPECT_EQ(Json::parse(planFile)["tone_count"], 4);
}

TEST_F(ServiceFlow, FailuresReachThePageAsSentencesAndLeaveNothingBehind) {
  const std::string notAudio = client->upload("notes.wav", "this is not audio, only words");
  Json job = client->waitJob("song/state", client->post("songs/create", {{"name", "Broken"}, {"bpm", 100}, {"backing", notAudio}}));
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["error"], "Ravo Tone cannot read the backing track as audio. Use a WAV, AIFF or FLAC file.");
  EXPECT_TRUE(fs::is_empty(data() / "songs"));
  EXPECT_TRUE(client->get("song/state").body["songs"].empty());
  // The failed job did not use the upload up: a corrected request may name it again.
  EXPECT_EQ(client->post("songs/create", {{"name", "Broken"}, {"bpm", 100}, {"backing", notAudio}}).status, 200);

  EXPECT_EQ(client->post("studio/compare", {{"a", "Nope"}, {"b", "Nope either"}}).status, 404);
  EXPECT_EQ(client->post("songs/render", {{"song", "0123456789abcdef0123456789abcdef"}}).status, 404);
  EXPECT_EQ(client->post("songs/render", {{"song", "../../etc"}}).status, 404);
  EXPECT_EQ(client->post("songs/create", {{"name", "Slow"}, {"bpm", 5}, {"backing", notAudio}}).status, 400);
}

// track-prep's failure line is written for programs. Through the real converter, the guitarist
// reads which track is wrong, how, with its real numbers, and what to do about it.
TEST_F(ServiceFlow, TracksTheConverterRefusesAreExplainedInTheGuitaristsTerms) {
  const std::string fine = sineWav(1.0, 48000, 110, 6000);
  const struct {
    const char* what;
    std::string backing, dry;
    const char* sentence;
  } cases[] = {
      {"six channels", sineWav(1.0, 8000, 440, 3000, 6), "",
       "The backing track has 6 channels; Ravo Tone takes mono or stereo tracks. Save it as mono or stereo and add it "
       "again."},
      {"0.3 seconds", sineWav(0.3, 8000, 440, 3000), "",
       "The backing track lasts only 0.30 seconds; Ravo Tone needs at least half a second. Choose a longer track."},
      // At 100 frames a second: refused before anything is converted, so the case stays quick.
      {"ten minutes and a second", sineWav(601.0, 100, 10, 3000), "",
       "This 10:01 backing track lasts longer than ten minutes, the most Ravo Tone plays. Choose a shorter track."},
      {"a dry track of six channels", fine, sineWav(1.0, 8000, 440, 3000, 6),
       "The dry guitar track has 6 channels; Ravo Tone takes mono or stereo tracks. Save it as mono or stereo and add "
       "it again."},
  };
  for (const auto& c : cases) {
    Json body{{"name", "Refused"}, {"bpm", 100}, {"backing", client->upload("backing.wav", c.backing)}};
    if (!c.dry.empty()) body["dry"] = client->upload("dry.wav", c.dry);
    const Json job = client->waitJob("song/state", client->post("songs/create", body));
    EXPECT_EQ(job["state"], "failed") << c.what;
    EXPECT_EQ(job.value("error", ""), c.sentence) << c.what;
  }
  EXPECT_TRUE(fs::is_empty(data() / "songs"));

  // Slowing: the song's kept original is replaced by a 5:01 one (again at 100 frames a second,
  // so nothing long is converted). At half speed it would last 10:02; 51 % is the slowest that fits.
  const std::string id = song("songs/create", {{"name", "Slowed"}, {"bpm", 100}, {"backing", client->upload("b.wav", fine)}})["song"]["id"];
  {
    std::ofstream original(data() / "songs" / id / "original-backing", std::ios::binary | std::ios::trunc);
    original << sineWav(301.0, 100, 10, 3000);
  }
  const Json before = client->get("songs/get?song=" + id).body["song"];
  const Json job = client->waitJob("song/state", client->post("songs/settings", {{"song", id}, {"speed", 0.5}}));
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job.value("error", ""),
            "At 50 % this 5:01 backing track would last 10:02; Ravo Tone plays at most ten minutes. Choose 51 % or "
            "faster, or a shorter track.");
  EXPECT_EQ(client->get("songs/get?song=" + id).body["song"], before);
}

// A song.json damaged by hand makes the service's own JSON reading throw while the song renders:
// the job fails with a sentence, never the JSON library's exception text.
TEST_F(ServiceFlow, ALibraryExceptionInAJobReachesThePageAsASentence) {
  const std::string backing = client->upload("b.wav", sineWav(1.0, 48000, 110, 6000));
  const std::string id = song("songs/create", {{"name", "Damaged"}, {"bpm", 120}, {"backing", backing}})["song"]["id"];
  ASSERT_EQ(client->post("app/shutdown").status, 200);
  ASSERT_EQ(service->waitExit(), 0);
  const fs::path file = data() / "songs" / id / "song.json";
  Json stored;
  {
    std::ifstream in(file);
    stored = Json::parse(in);
  }
  stored["settings"]["range"] = {{"start", "soon"}, {"end", 0.5}};
  {
    std::ofstream out(file, std::ios::trunc);
    out << stored.dump();
  }
  start();
  const Json job = client->waitJob("song/state", client->post("songs/render", {{"song", id}}));
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job.value("error", ""),
            "Something went wrong inside Ravo Tone and the job stopped. Try again; if it happens again, restart Ravo Tone.");
}

// A song's kept tracks damaged on disk: the real song engine refuses a prepared one with a
// sentence about its insides or with libsndfile's text, and the service's own reading of the
// original meets libsndfile's text too. In each case the page reads a sentence.
TEST_F(ServiceFlow, DamagedTracksOfASongAreReportedInSentences) {
  const std::string backing = client->upload("b.wav", sineWav(1.0, 48000, 110, 6000));
  const std::string dry = client->upload("d.wav", sineWav(1.0, 48000, 220, 4000));
  const std::string id =
      song("songs/create", {{"name", "Damaged"}, {"bpm", 120}, {"backing", backing}, {"dry", dry}})["song"]["id"];
  const fs::path folder = data() / "songs" / id;
  auto bytesOf = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  auto write = [](const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  };
  const std::string kept[] = {bytesOf(folder / "backing.wav"), bytesOf(folder / "dry.wav")};
  const struct {
    const char* what;
    const char* file;
    std::string bytes;
    const char* request;  // "render", or "waveform" for the service's own reading
    const char* sentence;
  } cases[] = {
      {"a prepared backing track not at 48 kHz", "backing.wav", sineWav(1.0, 44100, 110, 6000), "render",
       "The song engine could not load this song. Try again; if it happens again, restart Ravo Tone."},
      {"a prepared dry track that is not audio", "dry.wav", "only words", "render",
       "The song engine could not finish this. Try again; if it happens again, restart Ravo Tone."},
      {"an original that is not audio", "original-backing", "only words", "waveform",
       "Ravo Tone cannot read this audio file. Add it again as a WAV, AIFF or FLAC file."},
  };
  for (const auto& c : cases) {
    write(folder / "backing.wav", kept[0]);
    write(folder / "dry.wav", kept[1]);
    write(folder / c.file, c.bytes);
    std::string error;
    if (std::string(c.request) == "render") {
      const Json job = client->waitJob("song/state", client->post("songs/render", {{"song", id}}));
      EXPECT_EQ(job["state"], "failed") << c.what;
      error = job.value("error", "");
    } else {
      const Reply reply = client->get("songs/waveform?song=" + id);
      EXPECT_GE(reply.status, 400) << c.what;
      error = reply.body.value("error", "");
    }
    EXPECT_EQ(error, c.sentence) << c.what;
  }
}

// The service's own file work fails too (here a folder stands where the slowed track goes): the
// page reads the file sentence, not the system's error text, and the song keeps its settings.
TEST_F(ServiceFlow, AFileTheServiceCannotPlaceFailsTheJobWithASentence) {
  const std::string backing = client->upload("b.wav", sineWav(1.0, 48000, 110, 6000));
  const std::string id = song("songs/create", {{"name", "Blocked"}, {"bpm", 120}, {"backing", backing}})["song"]["id"];
  const fs::path prepared = data() / "songs" / id / "backing.wav";
  fs::remove(prepared);
  fs::create_directories(prepared / "in the way");
  const Json before = client->get("songs/get?song=" + id).body["song"];
  const Json job = client->waitJob("song/state", client->post("songs/settings", {{"song", id}, {"speed", 0.8}}));
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job.value("error", ""), "A folder is in the way of the file.");
  EXPECT_EQ(client->get("songs/get?song=" + id).body["song"], before);
}

TEST_F(ServiceFlow, OneJobAtATimePerSongAndADeadSongEngineIsStartedAgain) {
  // A long song, so that its render is still running when the next requests arrive.
  const std::string backing = client->upload("long.wav", sineWav(60.0, 48000, 110, 6000), 4'000'000);
  const std::string id = song("songs/create", {{"name", "Long"}, {"bpm", 120}, {"backing", backing}})["song"]["id"];
  // Posted directly because `song` would wait for the render to finish, and the job must still be
  // running below.
  const Reply first = client->post("songs/render", {{"song", id}});
  ASSERT_EQ(first.status, 200);
  // The time is valid for a 60-second song, so the refusal can only be due to the running job.
  const Reply second = client->post("songs/cue", {{"song", id}, {"time", 1.0}});
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body["error"], "This song is busy with another job. Wait for it to finish.");

  // The engine dies in the middle of the render: the job fails with a sentence, and the next
  // render starts a new engine.
  std::vector<pid_t> engines;
  // The reply may arrive before the engine process exists, so this looks for it for about 2
  // seconds.
  for (int i = 0; i < 200 && engines.empty(); ++i) {
    engines = childrenNamed(service->pid(), "song-engine");
    if (engines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(engines.size(), 1u);
  ::kill(engines[0], SIGKILL);
  Json job = client->waitJob("song/state", first);
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["error"], "The song engine stopped unexpectedly. Try again; Ravo Tone starts it anew.");
  Json take = song("songs/render", {{"song", id}})["take"];
  EXPECT_TRUE(take["complete"]);
  // An engine is still there after the render, and its different pid proves it is a new process.
  const auto now = childrenNamed(service->pid(), "song-engine");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], engines[0]);
}

TEST_F(ServiceFlow, AServiceKilledMidJobLosesNothingItHadSaved) {
  studio("studio/connect");
  studio("studio/tones/save", {{"name", "Keeper"}});
  const std::string first = client->upload("a.wav", sineWav(1.0, 48000, 110, 6000));
  const std::string kept = song("songs/create", {{"name", "Kept"}, {"bpm", 100}, {"backing", first}})["song"]["id"];
  // Killed while a long track is being prepared and a tone is being saved.
  const std::string big = client->upload("long.wav", sineWav(60.0, 44100, 110, 6000, 2), 4'000'000);
  // Neither of these two jobs is awaited, so both may be unfinished when the kill comes.
  ASSERT_EQ(client->post("songs/create", {{"name", "Interrupted"}, {"bpm", 100}, {"backing", big}}).status, 200);
  ASSERT_EQ(client->post("studio/tones/save", {{"name", "Second"}}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(service->pid(), SIGKILL);
  // waitExit gives -1 for the killed process, against 0 for an orderly exit. It must be gone
  // before another service opens the same data folder.
  ASSERT_EQ(service->waitExit(), -1);

  start();
  Json songs = client->get("song/state").body["songs"];
  ASSERT_EQ(songs.size(), 1u);  // the unfinished song is not shown as one
  EXPECT_EQ(songs[0]["id"], kept);
  Json tones = client->get("studio/tones").body["tones"];
  // Whether Second was saved before the kill depends on timing, so one or two tones are both
  // right, but Keeper must come first.
  ASSERT_GE(tones.size(), 1u);
  EXPECT_EQ(tones[0]["name"], "Keeper");
  // The interrupted job's upload must not remain once the new service is up.
  EXPECT_TRUE(fs::is_empty(data() / "uploads"));
  for (const auto& entry : fs::directory_iterator(data())) {
    const std::string name = entry.path().filename().string();
    // The lock file is the one dot-named entry expected here; another would be a leftover from an
    // interrupted write.
    if (name != ".service.lock") {
      EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
    }
  }
  // And the song that was kept still renders.
  EXPECT_TRUE(song("songs/render", {{"song", kept}})["take"]["complete"]);
}

// A converter never outlives the service: killed while track-prep slows a track, the service
// takes it along, and nothing half-written is left in the song's folder.
TEST_F(ServiceFlow, AServiceKilledMidConversionTakesTheConverterAndItsFileAlong) {
  const std::string backing = client->upload("long.wav", sineWav(60.0, 44100, 110, 6000, 2), 4'000'000);
  const std::string id = song("songs/create", {{"name", "Long"}, {"bpm", 100}, {"backing", backing}})["song"]["id"];
  ASSERT_EQ(client->post("songs/settings", {{"song", id}, {"speed", 0.5}}).status, 200);
  std::vector<pid_t> converters;
  for (int i = 0; i < 200 && converters.empty(); ++i) {
    converters = childrenNamed(service->pid(), "track-prep");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(converters.size(), 1u) << "track-prep never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the conversion
  ::kill(service->pid(), SIGKILL);
  ASSERT_EQ(service->waitExit(), -1);

  // The orphan is reparented, so it is looked for by pid.
  const fs::path proc = "/proc/" + std::to_string(converters[0]);
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    std::ifstream stat(proc / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    gone = text.empty() || text.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "track-prep ran on after the service was killed";
  for (const auto& entry : fs::directory_iterator(data() / "songs" / id)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << "left half-written: " << entry.path().filename();
  }
  start();
  EXPECT_EQ(client->get("songs/get?song=" + id).body["song"]["prepared_speed"], 1.0);
}

}  // namespace
}  // namespace ravo::service::testing
