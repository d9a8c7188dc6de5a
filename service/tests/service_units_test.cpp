// The service's pieces that need no running program: the command line, the token and the access
// rules, names, uploads, jobs, and the bundle version a setup export carries.
#include "access_guard.h"
#include "audio_summary.h"
#include "job_board.h"
#include "launch_options.h"
#include "names.h"
#include "ravo/base64.h"
#include "service_failure.h"
#include "service_process.h"
#include "session_token.h"
#include "setup_export.h"
#include "song_engine_failure.h"
#include "track_prep_failure.h"
#include "upload_store.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace ravo::service {
namespace {

// Every switch and every valued option here goes through one call, so an option that took its
// neighbour's word as its value would upset the fields checked after it. The result holds either
// options or an error, and std::get on the wrong one throws, hence the ASSERT first.
TEST(LaunchOptions, TheDesktopCommandLineIsReadWhole) {
  auto parsed = parseLaunchOptions({"--desktop", "--companion", "--no-browser", "--port", "0", "--ready-file", "/r/ready.json",
                                    "--parent-pid", "4242", "--data-dir", "/d", "--no-auto-connect"});
  ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed));
  const auto& options = std::get<LaunchOptions>(parsed);
  EXPECT_TRUE(options.desktop);
  EXPECT_EQ(options.mode, LaunchMode::companion);
  EXPECT_FALSE(options.openBrowser);
  // Port 0 is a valid value, the low end of the accepted range; a socket bound to it gets a free
  // port from the system.
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.readyFile, "/r/ready.json");
  EXPECT_EQ(options.parentPid, 4242);
  EXPECT_EQ(options.dataFolder, "/d");
  EXPECT_FALSE(options.autoConnect);

  // An empty argument list is no error. It yields the defaults, and the parent pid stays empty
  // rather than zero, so "no parent" cannot be taken for a process.
  auto byHand = parseLaunchOptions({});
  ASSERT_TRUE(std::holds_alternative<LaunchOptions>(byHand));
  EXPECT_TRUE(std::get<LaunchOptions>(byHand).openBrowser);
  EXPECT_FALSE(std::get<LaunchOptions>(byHand).parentPid.has_value());
}

TEST(LaunchOptions, BadCommandLinesNameTheirFaultAndKeepTheReadyFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The rows sit on the edges: 65536 is one past the largest port, and "80x" and "12ab" start with
  // digits, so a parser that stops at the first other character would accept 80 and 12. A value
  // that is absent and one that is empty have different messages. Each row puts a good
  // --ready-file pair first, since the error must still carry that path when a later argument
  // fails.
  const Case cases[] = {
      {{"--ready-file", "/r", "--verbose"}, "Unknown argument: --verbose"},
      {{"--ready-file", "/r", "--port", "65536"}, "The port must be a whole number from 0 to 65535."},
      {{"--ready-file", "/r", "--port", "-1"}, "The port must be a whole number from 0 to 65535."},
      {{"--ready-file", "/r", "--port", "80x"}, "The port must be a whole number from 0 to 65535."},
      {{"--ready-file", "/r", "--parent-pid", "0"}, "The parent process id must be a positive whole number."},
      {{"--ready-file", "/r", "--parent-pid", "12ab"}, "The parent process id must be a positive whole number."},
      {{"--ready-file", "/r", "--studio", "--companion"}, "Choose either --studio or --companion, not both."},
      {{"--ready-file", "/r", "--desktop", "--desktop"}, "Argument given twice: --desktop"},
      {{"--ready-file", "/r", "--data-dir"}, "Missing value after --data-dir"},
      {{"--ready-file", "/r", "--data-dir", ""}, "An empty path was given after --data-dir"},
  };
  for (const auto& c : cases) {
    auto parsed = parseLaunchOptions(c.arguments);
    // Stops the test at the first row that parses, because std::get below would throw; the
    // streamed message tells which row it was.
    ASSERT_TRUE(std::holds_alternative<LaunchError>(parsed)) << c.message;
    EXPECT_EQ(std::get<LaunchError>(parsed).message, c.message);
    EXPECT_EQ(std::get<LaunchError>(parsed).readyFile, "/r");
  }
}

TEST(SessionToken, TokensAreLongFreshAndComparedExactly) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = newSessionToken();
    EXPECT_GE(token.size(), 32u);
    // insert reports false in `second` when the set already holds the token, so one repeat among
    // the fifty fails here.
    EXPECT_TRUE(seen.insert(token).second);
  }
  const std::string token = *seen.begin();
  EXPECT_TRUE(tokenMatches(token, token));
  // Differs from the token in its last character alone, and the swap between a and b makes sure
  // that it does differ. Together with the token cut by one and the token with one character
  // added, it catches a comparison that looks only at a prefix or only at the length.
  std::string last = token;
  last.back() = last.back() == 'a' ? 'b' : 'a';
  for (const std::string& wrong : {std::string(), token.substr(1), token + "0", last}) EXPECT_FALSE(tokenMatches(wrong, token));
  // Two empty strings are equal, yet they must not match; otherwise a guard with no token would
  // accept a request that brings none.
  EXPECT_FALSE(tokenMatches("", ""));
}

// Both checks return nothing when the request may pass and a refusal with an HTTP status when it
// may not, so EXPECT_FALSE below means "let through".
TEST(AccessGuard, HostTokenAndOriginAreEachRequired) {
  const AccessGuard guard("T0123456789abcdef0123456789abcdef", 4321);
  EXPECT_EQ(guard.origin(), "http://127.0.0.1:4321");
  EXPECT_FALSE(guard.checkHost("127.0.0.1:4321"));
  // The Host header must equal address and port exactly. Even localhost is refused, though it
  // usually names the same machine, because a browser sends the name from the page's address,
  // whatever that name resolves to.
  for (const char* host : {"localhost:4321", "127.0.0.1", "127.0.0.1:4322", "evil.example:4321", ""}) {
    ASSERT_TRUE(guard.checkHost(host)) << host;
    EXPECT_EQ(guard.checkHost(host)->status, 421);
  }
  EXPECT_FALSE(guard.checkApi(guard.token(), false, "", false));
  EXPECT_FALSE(guard.checkApi(guard.token(), true, "http://127.0.0.1:4321", true));
  EXPECT_EQ(guard.checkApi("wrong", false, "", false)->status, 401);
  // With a wrong token the answer is 401 even when the origin is right; the 403 rows below all
  // carry the right token, so there only the origin can be the cause.
  EXPECT_EQ(guard.checkApi("wrong", true, "http://127.0.0.1:4321", true)->status, 401);
  EXPECT_EQ(guard.checkApi(guard.token(), true, "", false)->status, 403);
  EXPECT_EQ(guard.checkApi(guard.token(), true, "http://localhost:4321", true)->status, 403);
  // Browsers send the word null as the origin of a sandboxed frame, for instance. It has to count
  // as a foreign origin, not as an absent one.
  EXPECT_EQ(guard.checkApi(guard.token(), true, "null", true)->status, 403);
}

TEST(Names, PathCharactersAndControlCharactersAreRefused) {
  // Blanks are cut from both ends, while the one inside the name stays.
  EXPECT_EQ(checkedName("  Crunch lead  "), "Crunch lead");
  EXPECT_EQ(checkedName("Café ☕"), "Café ☕");
  EXPECT_EQ(checkedName(std::string(80, 'x')), std::string(80, 'x'));
  // The name with a NUL needs its length of 5 spelled out, since the constructor would otherwise
  // stop at the NUL and build the acceptable name "nul". Three blanks are refused because nothing
  // is left after trimming, and 81 characters is one more than the longest name accepted above.
  for (const std::string& bad : {std::string(), std::string("   "), std::string("a/b"), std::string("..\\x"),
                                 std::string("."), std::string(".."), std::string("tab\there"), std::string("nul\0x", 5),
                                 std::string(81, 'x')}) {
    EXPECT_THROW(checkedName(bad), ServiceFailure) << bad;
  }
}

std::string base64(const std::string& bytes) {
  return encodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Follows one upload through start, append, finish and discard; the order of the steps matters, as
// each relies on the state the last one left. The refused chunks must leave the upload untouched,
// which the later append at offset 6 proves.
TEST(UploadStore, ChunksMustContinueWhereTheUploadStandsAndBeStrictBase64) {
  testing::ScratchFolder folder;
  UploadStore store(folder.path());
  const std::string id = store.start("clip.wav");
  // append returns the bytes stored so far, which is also the offset the next chunk must name: 6
  // after "hello ", then 6 + 5 = 11 after "world".
  EXPECT_EQ(store.append(id, 0, base64("hello ")), 6u);
  EXPECT_THROW(store.append(id, 0, base64("again")), ServiceFailure);   // a repeated chunk
  EXPECT_THROW(store.append(id, 99, base64("again")), ServiceFailure);  // a gap
  // This chunk and the next name the right offset, so only their encoding can be at fault. Padded
  // base64 comes in groups of four characters, and this one has seven.
  EXPECT_THROW(store.append(id, 6, "aGVsbG8"), ServiceFailure);         // unpadded
  EXPECT_THROW(store.append(id, 6, "aGVs\nbG8="), ServiceFailure);      // a line break
  EXPECT_EQ(store.append(id, 6, base64("world")), 11u);
  EXPECT_THROW(store.finished(id), ServiceFailure);  // not finished yet
  const FinishedUpload done = store.finish(id);
  EXPECT_EQ(done.bytes, 11u);
  EXPECT_EQ(done.name, "clip.wav");
  std::ifstream in(done.file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello world");
  struct stat info {};
  ASSERT_EQ(::stat(done.file.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type; 0600 lets the owner read and write
  // and gives nobody else access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Offset 11 is exactly where the upload stands, so the refusal can only come from its being
  // finished.
  EXPECT_THROW(store.append(id, 11, base64("more")), ServiceFailure);  // finished uploads do not grow
  store.discard(id);
  EXPECT_FALSE(std::filesystem::exists(done.file));
  EXPECT_THROW(store.finished(id), ServiceFailure);
  EXPECT_THROW(store.start("../escape"), ServiceFailure);
  // No chunk was ever appended, and finishing an upload of zero bytes is refused.
  EXPECT_THROW(store.finish(store.start("empty.wav")), ServiceFailure);
}

TEST(JobBoard, JobsReportTheirEndAndOneSongHasOneJobAtATime) {
  JobBoard board;
  JobQueue queue;
  auto first = board.create("songs", "song render", "s1");
  // The second job is of another kind, but it has the same section and song as the first, and that
  // is enough to refuse it.
  EXPECT_THROW(board.create("songs", "song cue", "s1"), ServiceFailure);
  auto other = board.create("songs", "song cue", "s2");  // another song is free
  std::promise<void> release;
  // Holds the first job back until the test has read its state; without this gate it could finish
  // before the check for "pending". The job keeps its own copy of the shared future.
  auto released = release.get_future().share();
  queue.run(first, [released] {
    released.wait();
    return Json{{"done", true}};
  });
  // The return type is written out because a body that only throws would be deduced as void, not
  // Json. The text of a ServiceFailure reaches the page unchanged.
  queue.run(other, []() -> Json { throw ServiceFailure("Invalid backing audio."); });
  EXPECT_EQ(board.find(first->id())["state"], "pending");
  release.set_value();
  // Waits at most 500 times 5 ms, about 2.5 seconds. Running out of time does not fail here; the
  // checks below do.
  for (int i = 0; i < 500 && (first->pending() || other->pending()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(board.find(first->id())["result"]["done"], true);
  EXPECT_EQ(board.find(other->id())["error"], "Invalid backing audio.");
  // `other` was created after `first`, so it is the latest of its section. A section without jobs
  // gives a JSON null, as the last line checks.
  EXPECT_EQ(board.latest("songs")["id"], other->id());
  EXPECT_NO_THROW(board.create("songs", "song cue", "s1"));  // free again once finished
  EXPECT_TRUE(board.latest("studio").is_null());
}

TEST(JobBoard, StoppingFailsQueuedJobsWithASentence) {
  JobBoard board;
  // Created outside the inner block, like the board, so that its end can still be read once the
  // queue has been destroyed.
  auto waiting = board.create("studio", "render");
  {
    JobQueue queue;
    std::promise<void> started, release;
    auto released = release.get_future().share();
    auto running = board.create("studio", "connect");
    queue.run(running, [&started, released] {
      started.set_value();
      released.wait();
      return Json::object();
    });
    queue.run(waiting, [] { return Json::object(); });
    // Without this wait, stop could arrive before the first job had begun, and whether that job
    // completed would depend on timing.
    started.get_future().wait();  // the first job is under way; the second still queued
    // stop blocks until the running job returns, and that job waits for the release below. Called
    // on this thread, it would never come back.
    std::thread stopper([&] { queue.stop(); });
    // Stopping fails the queued job at once, then waits for the one under way to finish.
    while (waiting->pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Comes only after the queued job has left "pending", which shows that its failure did not
    // wait for the running one.
    release.set_value();
    stopper.join();
    EXPECT_EQ(board.find(running->id())["state"], "completed");
  }
  EXPECT_EQ(board.find(waiting->id())["error"], kServiceStoppingMessage);
}

// Whatever else a job throws (a JSON or file-system exception, say) is for the log: the page
// reads a sentence, not the library's text.
TEST(JobBoard, ALibraryExceptionFailsTheJobWithASentence) {
  JobBoard board;
  JobQueue queue;
  auto job = board.create("songs", "song render", "s1");
  // The parse itself throws, before the key is looked up. That is the JSON library's exception and
  // not a ServiceFailure, so its text must give way to the general sentence.
  queue.run(job, []() -> Json { return Json::parse("{not json")["key"]; });
  for (int i = 0; i < 500 && job->pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Json described = board.find(job->id());
  EXPECT_EQ(described["state"], "failed");
  EXPECT_EQ(described["error"], kUnexpectedFailureMessage);
}

// track-prep's failure line carries only a message; each message it can carry gets a sentence of
// its own for the guitarist, and no form or library text passes through.
TEST(TrackPrepFailure, EachFailureLineBecomesTheGuitaristsSentence) {
  const std::string limits =
      R"(Track preparation failed: ConversionFailure(message: "Use mono/stereo audio, 0.5 seconds to ten minutes after slowing."))"
      "\n";
  // Three seconds of stereo is within the limits at every speed used with it, so the length and
  // channel sentences never apply to these rows.
  const SoundFacts stereo{2, 3.0};
  struct Case {
    const char* what;
    std::string line;
    // Empty when the service could not read the sound itself; this turns a library's text into the
    // advice on file formats instead of the general "could not be prepared".
    std::optional<SoundFacts> source;
    double speed;
    PreparedTrack track;
    const char* sentence;
  };
  // The limits line is the same for a track too long, too short or with too many channels, so the
  // sentence depends on the source facts. 590 s at 0.5 lasts 1180 s, or 19:40, while at 0.99 it
  // lasts about 596 s and fits. 480.5 s at 0.8 lasts 600.6 s, shown as 10:01 so that it reads as
  // over the limit. 0.499 s is cut to 0.49, since 0.50 would contradict "at least half a second".
  const Case cases[] = {
      {"9:50 at half speed", limits, SoundFacts{2, 590.0}, 0.5, PreparedTrack::backing,
       "At 50 % this 9:50 backing track would last 19:40; Ravo Tone plays at most ten minutes. Choose 99 % or faster, "
       "or a shorter track."},
      {"a dry track just over at 80 %", limits, SoundFacts{1, 480.5}, 0.8, PreparedTrack::dry,
       "At 80 % this 8:01 dry guitar track would last 10:01; Ravo Tone plays at most ten minutes. Choose 81 % or "
       "faster, or a shorter track."},
      {"too long at any speed", limits, SoundFacts{2, 725.0}, 1.0, PreparedTrack::backing,
       "This 12:05 backing track lasts longer than ten minutes, the most Ravo Tone plays. Choose a shorter track."},
      {"too short", limits, SoundFacts{2, 0.499}, 1.0, PreparedTrack::backing,
       "The backing track lasts only 0.49 seconds; Ravo Tone needs at least half a second. Choose a longer track."},
      {"surround", limits, SoundFacts{6, 30.0}, 0.5, PreparedTrack::dry,
       "The dry guitar track has 6 channels; Ravo Tone takes mono or stereo tracks. Save it as mono or stereo and add "
       "it again."},
      {"limits with a source within them", limits, stereo, 1.0, PreparedTrack::backing,
       "The backing track could not be prepared. Try again; if it fails again, save it as WAV and add it anew."},
      {"non-finite samples", R"(Track preparation failed: ConversionFailure(message: "Non-finite audio."))", stereo, 0.7,
       PreparedTrack::backing,
       "The backing track holds samples that are not numbers, so it cannot be slowed. Export it again and add the new "
       "file."},
      {"the stretcher gave up", R"(Track preparation failed: ConversionFailure(message: "Track conversion failed."))", stereo,
       0.7, PreparedTrack::dry, "Slowing the dry guitar track failed. Try again, or choose another speed."},
      {"a library's text for a file the service cannot read either", "Track preparation failed: Format not recognised.",
       std::nullopt, 1.0, PreparedTrack::backing,
       "Ravo Tone cannot read the backing track as audio. Use a WAV, AIFF or FLAC file."},
      {"a library's text for a readable file", "Track preparation failed: System error : No space left on device.", stereo,
       1.0, PreparedTrack::backing,
       "The backing track could not be prepared. Try again; if it fails again, save it as WAV and add it anew."},
      {"a converter message this service does not know",
       R"(Track preparation failed: ConversionFailure(message: "Something new."))", stereo, 1.0, PreparedTrack::dry,
       "The dry guitar track could not be prepared. Try again; if it fails again, save it as WAV and add it anew."},
      {"the usage text", "input output speed[0.5..1.0]\n", stereo, 1.0, PreparedTrack::backing,
       "The backing track could not be prepared. Try again; if it fails again, save it as WAV and add it anew."},
      {"nothing at all", "", stereo, 1.0, PreparedTrack::backing,
       "The backing track could not be prepared. Try again; if it fails again, save it as WAV and add it anew."},
  };
  for (const auto& c : cases) {
    const std::string sentence = trackPrepFailureSentence(c.line, c.source, c.speed, c.track);
    EXPECT_EQ(sentence, c.sentence) << c.what;
    // Guards the table as well: an expected sentence that itself held the converter's form would
    // pass the comparison above but fail here.
    EXPECT_EQ(sentence.find("ConversionFailure"), std::string::npos) << c.what;
  }
}

// The speed the too-long sentence offers is the slowest whole percent at which the track fits,
// by the same division track-prep checks.
TEST(TrackPrepFailure, TheSlowestFittingSpeedFitsAndOnePercentSlowerDoesNot) {
  // 300.5 s at 50 % would last 601 s, so the answer is 51, where it lasts about 589 s. 6 s at 1 %
  // lasts exactly 600 s, which still fits. 600.01 s is too long even at full speed and has no
  // answer.
  const struct {
    double seconds;
    std::optional<int> percent;
  } cases[] = {{590.0, 99}, {300.0, 50}, {300.5, 51}, {301.0, 51}, {600.0, 100}, {600.01, std::nullopt}, {6.0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(slowestFittingPercent(c.seconds), c.percent) << c.seconds;
    if (!c.percent) continue;
    EXPECT_LE(c.seconds / (*c.percent / 100.0), 600.0) << c.seconds;
    // One percent slower than 1 is 0, which is no speed to divide by, so the 6 s row checks only
    // that its own speed fits.
    if (*c.percent > 1) {
      EXPECT_GT(c.seconds / ((*c.percent - 1) / 100.0), 600.0) << c.seconds;
    }
  }
}

// The song engine's own sentences reach the page, reworded where they speak of its insides;
// a library's or an exception's text it passes on never does.
TEST(SongEngineFailure, TheEnginesSentencesPassOrAreRewordedAndOtherTextsAreNot) {
  const struct {
    const char* engine;
    const char* shown;
  } cases[] = {
      {"Choose input channel 1 or 2.", "Choose input channel 1 or 2."},
      {"Prepare the session again before hardware playback.", "Prepare the session again before hardware playback."},
      {"Song engine busy.", "The song engine is still busy with another request. Try again in a moment."},
      {"Invalid song plan.", "The song engine could not load this song. Try again; if it happens again, restart Ravo Tone."},
      {"Prepared audio must be stereo 48 kHz, up to ten minutes.",
       "The song engine could not load this song. Try again; if it happens again, restart Ravo Tone."},
      {"Cannot allocate song buffers.", "There is not enough memory to load this song. Close other programs and try again."},
      {"Prepared tone readback failed.",
       "A tone of this song could not be restored in the plug-in. Save the tone again in the studio, then try again."},
      {"Song rendering failed.", "The song could not be rendered. Try again; if it happens again, restart Ravo Tone."},
      {"Format not recognised.", "The song engine could not finish this. Try again; if it happens again, restart Ravo Tone."},
      {"System error : No such file or directory.",
       "The song engine could not finish this. Try again; if it happens again, restart Ravo Tone."},
      {"[json.exception.type_error.302] type must be number, but is null",
       "The song engine could not finish this. Try again; if it happens again, restart Ravo Tone."},
      {"The program could not be started: No such file or directory",
       "The song engine could not finish this. Try again; if it happens again, restart Ravo Tone."},
      {"", "The song engine could not finish this. Try again; if it happens again, restart Ravo Tone."},
  };
  // The last five rows, the empty text among them, share one general sentence: a text that is not
  // one of the engine's known ones must end there and not reach the page.
  for (const auto& c : cases) EXPECT_EQ(songEngineFailureSentence(c.engine), c.shown) << c.engine;
}

// The desktop application takes an unreadable information file as "no version"; so does the
// service, whatever is wrong with the file, and it never throws on the way.
TEST(SetupExport, TheBundleVersionIsTheInformationFilesNonEmptyTextOrNothing) {
  struct Case {
    const char* what;
    // Empty means that no file is written at all, which is a different case from a file with
    // unusable contents.
    std::optional<std::string> file;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"a version", R"({"short_version": "2.4.0", "update": {"channel": "beta"}})", "2.4.0"},
      {"no file", std::nullopt, std::nullopt},
      {"no version key", R"({"channel": "beta"})", std::nullopt},
      {"a blank version", R"({"short_version": ""})", std::nullopt},
      {"a number for a version", R"({"short_version": 2.4})", std::nullopt},
      {"not JSON", "short_version=2.4.0", std::nullopt},
      {"a JSON array", R"(["2.4.0"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so the "no file" row cannot find what the row before it wrote.
    testing::ScratchFolder resources;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    if (c.file) std::ofstream(resources.path() / kBundleInfoFileName) << *c.file;
    EXPECT_EQ(readShortVersion(resources.path()), c.version);
  }
}

TEST(RecentPeak, TheMeterReadsOnlyTheNewestFramesOfAGrowingTake) {
  testing::ScratchFolder folder;
  const auto file = folder.path() / "guitar.wav";
  // A float WAV header whose sizes are not yet filled in, as while a take records, then loud
  // frames followed by the newest, quieter ones.
  std::string bytes(44, '\0');
  std::ofstream(file, std::ios::binary) << bytes;
  // A file with a header and no frames yet has no peak, rather than a peak of zero.
  EXPECT_FALSE(recentPeak(file, 4800).has_value());
  std::vector<float> samples;
  // Each turn adds one stereo frame, left then right: 10000 loud frames, then 4800 quieter ones.
  for (int i = 0; i < 10000; ++i) samples.insert(samples.end(), {0.9f, -0.9f});
  for (int i = 0; i < 4800; ++i) samples.insert(samples.end(), {0.25f, -0.5f});
  bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
  // The data now ends off a frame boundary, a frame being two floats of 4 bytes. Counting back
  // from the raw end of the file would shift every sample by two bytes and read nonsense.
  bytes.append("\x01\x02", 2);  // half a sample still on its way
  // Opening for output empties the file first, so the header, which `bytes` still holds at its
  // front, is not written twice.
  std::ofstream(file, std::ios::binary) << bytes;
  // 4800 frames cover just the quiet part, whose peak of 0.5 comes from the right channel's -0.5,
  // so both channels and the magnitude count. One frame more, below, reaches the last loud frame
  // and gives 0.9.
  EXPECT_FLOAT_EQ(recentPeak(file, 4800).value(), 0.5f);
  EXPECT_FLOAT_EQ(recentPeak(file, 4801).value(), 0.9f);
  EXPECT_FALSE(recentPeak(folder.path() / "missing.wav", 4800).has_value());
}

}  // namespace
}  // namespace ravo::service
