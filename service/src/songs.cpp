/*
 * Keeps the guitarist's songs, one folder each, holding the uploads as they came, the tracks
 * prepared at the chosen speed, song.json, the engine's session files and the takes. A request is
 * checked against a copy of the song first; edits, renders and starts then run as queued jobs that
 * load the song again. Rendering and playing write the session files, have the engine prepare
 * them, then send the request. A poller thread refreshes the live status while hardware audio
 * runs. The song map is used under mutex_, the engine connection under engineMutex_, and neither
 * is held while the engine is asked.
 */
#include "songs.h"

#include "audio_summary.h"
#include "child_process.h"
#include "json_files.h"
#include "names.h"
#include "playback_limits.h"
#include "ravo/atomic_file.h"
#include "ravo/file_access.h"
#include "ravo/file_errors.h"
#include "ravo/identifier.h"
#include "ravo/json_text.h"
#include "rv_kernel.h"
#include "service_failure.h"
#include "song_engine_failure.h"
#include "track_prep_failure.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace ravo::service {

namespace {
// Frames per second, used wherever seconds become frames: 2.5 s at full speed without latency is
// frame 120000.
constexpr double kRate = 48000;
// The song engine's kernel mixes this many tone slots; a song needing more would be refused
// only when it is played, so it is refused when the extra tone is chosen.
constexpr std::size_t kMostSlots = RV_SLOTS;
constexpr std::int64_t kMeterFrames = 4800;  // the last 100 ms of the guitar
constexpr size_t kMostCues = 200;
// A loop plays at least the engine's shortest loop at full speed, so it fits at every speed.
constexpr double kShortestLoopSeconds = double(song::kMinimumLoopFrames) / kRate;
// Held as a double so that checkedSpan can compare the number from the request before casting it
// to int.
constexpr double kMostRepeats = double(song::kMaximumRepeats);
constexpr size_t kLongestLabel = 80;
constexpr size_t kLongestNote = 1000;
// The most copyPrivately reads from one tone file, 64 MiB.
constexpr std::uint64_t kLargestSnapshot = 64ull * 1024 * 1024;
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
// takeAudio builds a file name from the stream, so only a name listed here reaches the path.
constexpr const char* kStreams[] = {"dry", "guitar", "mix", "backing"};

constexpr const char* kBpmMessage = "Give the tempo as a number from 30 to 300 BPM.";
constexpr const char* kTimeMessage = "The time must lie within the song.";
constexpr const char* kSpeedMessage = "The speed must be from 0.5 to 1.0.";
constexpr const char* kCountInMessage = "The count-in is 0, 4 or 8 beats.";
constexpr const char* kRangeMessage = "The range must start before it ends, within the song.";
constexpr const char* kLoopMessage =
    "The loop must start before it ends, within the song, last at least 0.1 s and repeat 1 to 32 times.";
static_assert(song::kMinimumLoopFrames == 4800 && song::kMaximumRepeats == 32, "kLoopMessage names the loop's limits");
constexpr const char* kSlotsMessage =
    "A song can use at most four tones. Choose one it already uses, or free a slot in its tones or cues first.";
static_assert(kMostSlots == 4, "kSlotsMessage names the number of tone slots");
constexpr const char* kTooManyCuesMessage = "A song can hold at most 200 cues.";
constexpr const char* kLabelMessage = "Cue labels are at most 80 characters and notes at most 1000.";
constexpr const char* kUnknownCueMessage = "There is no such cue in this song.";
constexpr const char* kUnknownTakeMessage = "There is no such take.";
constexpr const char* kUnknownStreamMessage = "A take holds the streams dry, guitar, mix and backing.";
constexpr const char* kRouteMessage = "Choose a device and its channels first.";
constexpr const char* kMonitorMessage = "The monitor level must be from 0 to 1.";
constexpr const char* kSlotMessage = "Choose one of the song's tone slots.";
constexpr const char* kDefaultToneMessage = "The plug-in's default tone could not be saved.";

// A song's tone slots: the tones its settings choose, then those its cues name, each once.
std::vector<std::string> toneSlotsOf(const Json& song) {
  // The position in this list is the slot number given to the engine, so the order matters. With A
  // and B in the settings and cues naming B, C and A, the slots are A = 0, B = 1 and C = 2.
  std::vector<std::string> slots;
  for (const Json& name : song.value("settings", Json::object()).value("tones", Json::array())) slots.push_back(name);
  for (const Json& cue : song.value("cues", Json::array())) {
    // A cue without a tone is only a marker; it takes no slot and writeSession gives it no switch.
    if (!cue.contains("tone") || !cue["tone"].is_string()) continue;
    if (std::find(slots.begin(), slots.end(), cue["tone"].get<std::string>()) == slots.end()) slots.push_back(cue["tone"]);
  }
  return slots;
}

// Refuses a song whose settings and cues together name more tones than the engine has slots.
void checkToneSlots(const Json& song) {
  // Callers pass a changed copy that is not stored yet, so a refusal leaves the song as it was.
  if (toneSlotsOf(song).size() > kMostSlots) throw ServiceFailure(kSlotsMessage);
}

// Drops the dashes and lowers the case to reach the form isSongId expects. A folder named in
// another form would be skipped when the songs are read at the next start.
std::string songIdentifier() {
  std::string id;
  for (char c : newIdentifier()) {
    if (c != '-') id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

// Exactly 32 lower-case hexadecimal digits. Since neither dots nor slashes pass, an accepted id is
// a single folder name below the songs folder.
bool isSongId(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// From 1 to 40 upper-case hexadecimal digits or dashes, so a take id from a request cannot name a
// parent or nested folder. Entries with other characters, such as hidden files, are left out of
// the take lists by the same test.
bool isTakeId(const std::string& id) {
  return !id.empty() && id.size() <= 40 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-'; });
}

// A missing key, a value of another type and a body that is no object all give empty text. Callers
// refuse it in their own way: load finds no song with an empty id, while create takes an empty
// "dry" to mean no dry track.
std::string text(const Json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Infinity and NaN count as no number. NaN would otherwise pass checks such as "below 0 or above
// 1", because both comparisons are false for it.
std::optional<double> numberIn(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Only the end is trimmed, so a tool's text can be logged or parsed without its closing line
// break.
std::string trimmed(std::string value) {
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

// Runs track-prep on one of the song's tracks. Its failure line is meant for programs: the
// guitarist gets a sentence naming the cause, and the line itself goes to the log.
Json runTrackPrep(const std::string& program, const std::filesystem::path& in, const std::filesystem::path& out,
                  double speed, PreparedTrack track) {
  // Written with six fixed decimals, so 0.75 is passed as 0.750000. The buffer has ample room, and
  // snprintf would cut a longer text rather than overrun it.
  char speedText[32];
  std::snprintf(speedText, sizeof speedText, "%.6f", speed);
  const ToolResult result = runTool(program, {in.string(), out.string(), speedText});
  if (result.status != 0) {
    std::cerr << "RavoToneService: track-prep ended with status " << result.status << ": " << trimmed(result.errors)
              << std::endl;
    // Status 422 says this track could not be processed. The missing report below is 500 instead,
    // because there the tool itself claimed success.
    throw ServiceFailure(trackPrepFailureSentence(result.errors, soundFactsOf(in), speed, track), 422);
  }
  auto parsed = parseJsonText(trimmed(result.output));
  // A zero exit status is not enough: callers read keys from the report, and reading a key with
  // value() throws on anything but an object.
  if (!parsed.ok() || !parsed.value.is_object()) {
    std::cerr << "RavoToneService: track-prep gave no report: " << trimmed(result.output) << std::endl;
    throw ServiceFailure(trackPreparationFailedSentence(track), 500);
  }
  return std::move(parsed.value);
}

// Reads the file and writes it anew instead of copying it, so the copy appears whole under its
// name and has the owner-only mode whatever the source's mode is.
void copyPrivately(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto bytes = readWholeFile(from, kLargestSnapshot, kDefaultToneMessage);
  if (!bytes) throw ServiceFailure(bytes.error(), 500);
  const auto& data = bytes.value();
  if (auto error = writeFileAtomically(to.string(), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), kPrivateFile)) {
    throw ServiceFailure(*error, 500);
  }
}

// A rename replaces an existing file in one step, which is how prepareAudio puts new tracks under
// the names the engine reads. Failures become the write-error sentence with status 500.
void renameOrFail(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) throw ServiceFailure(fileErrorText(error.value(), FileAccess::write), 500);
}

// Checks a range or loop given in seconds of the original song and returns a new object with the
// known keys only. Null is valid and clears the span. The end may pass the song's length by a
// millionth of a second, so rounding does not refuse a span that runs to the end: in a 10 s song,
// 2 to 10.0000005 passes and 2 to 2 does not.
Json checkedSpan(const Json& value, double seconds, bool loop) {
  if (value.is_null()) return nullptr;
  const char* message = loop ? kLoopMessage : kRangeMessage;
  if (!value.is_object()) throw ServiceFailure(message);
  auto start = numberIn(value, "start"), end = numberIn(value, "end");
  if (!start || !end || *start < 0 || *end <= *start || *end > seconds + 1e-6) throw ServiceFailure(message);
  Json span{{"start", *start}, {"end", *end}};
  if (loop) {
    // The slack absorbs floating-point error. A loop from 0.2 to 0.3 comes out a hair below 0.1
    // and must still count as 0.1 s.
    if (*end - *start < kShortestLoopSeconds - 1e-9) throw ServiceFailure(message);
    auto repeats = numberIn(value, "repeats");
    // A fraction is refused rather than cut: 3.0 becomes 3, but 2.5 is an error. The upper limit
    // is checked before the cast, so the value always fits an int.
    if (!repeats || *repeats != std::floor(*repeats) || *repeats < 1 || *repeats > kMostRepeats) throw ServiceFailure(message);
    span["repeats"] = static_cast<int>(*repeats);
  }
  return span;
}

// For replies only. Storing a summary would lose the cue counter, and addCue would then number
// from 1 again and reuse ids.
Json summaryOf(const Json& song) {
  Json summary = song;
  summary.erase("next_cue");
  return summary;
}
}  // namespace

Songs::Songs(BundlePaths paths, const DataFolder& data, JobBoard& jobs, UploadStore& uploads, Studio& studio)
    : paths_(std::move(paths)), data_(data), jobs_(jobs), uploads_(uploads), studio_(studio) {
  std::error_code ignored;
  // With an error code, a songs folder that does not exist gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(data_.songs(), ignored)) {
    const std::string id = entry.path().filename().string();
    if (!isSongId(id)) continue;
    try {
      // A folder for which no metadata is returned is passed over, so what is left of a
      // half-removed song does not come back.
      if (auto song = readJsonFile(entry.path() / "song.json")) songs_[id] = *song;
    } catch (const ServiceFailure&) {
      // A song whose metadata is damaged is left on disk untouched, for the guitarist to recover.
    }
  }
  // Started last: the loop above fills songs_ without the lock, which is sound only while no
  // second thread of this object runs.
  poller_ = std::thread([this] { pollLive(); });
}

Songs::~Songs() { shutdown(); }

// The job is created before the work is queued, so when the board refuses it the exception reaches
// the request and nothing runs. Work sees the song as earlier jobs left it, not as the request saw
// it, which is why each job loads it again.
Json Songs::submit(const std::string& kind, const std::string& song, std::function<Json()> work) {
  auto job = jobs_.create("songs", kind, song);
  queue_.run(job, std::move(work));
  return Json{{"job", job->describe()}};
}

// Refuses both a malformed id and one that is not in the map, so a path is built only for a song
// the service knows.
std::filesystem::path Songs::folderOf(const std::string& id) const {
  std::lock_guard lock(mutex_);
  if (!isSongId(id) || !songs_.contains(id)) throw ServiceFailure(kUnknownSongMessage, 404);
  return data_.songs() / id;
}

// Returns a copy. Callers may change it freely, and nothing takes effect until it is passed to
// store.
Json Songs::load(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = songs_.find(id);
  if (found == songs_.end()) throw ServiceFailure(kUnknownSongMessage, 404);
  return found->second;
}

// The file is written first. If that throws, the map still holds the old song and so agrees with
// the disk. The lock covers only the map, so readers do not wait for the write.
void Songs::store(const Json& song) {
  const std::string id = song["id"];
  writeJsonFile(data_.songs() / id / "song.json", song);
  std::lock_guard lock(mutex_);
  songs_[id] = song;
}

Json Songs::list() const {
  std::lock_guard lock(mutex_);
  Json songs = Json::array();
  for (const auto& [id, song] : songs_) songs.push_back(summaryOf(song));
  std::sort(songs.begin(), songs.end(), [](const Json& a, const Json& b) { return a.value("created_at", 0) < b.value("created_at", 0); });
  return songs;
}

Json Songs::state() const {
  Json live;
  {
    std::lock_guard lock(mutex_);
    live = live_;
  }
  // Before the first status live is null, and value() throws on anything but an object; the
  // is_object tests here and below guard against that. With no status the reply says not playing,
  // at position 0.
  const bool hardware = live.is_object() && live.value("hardware_audio_started", false);
  return Json{{"job", jobs_.latest("songs")},
              {"songs", list()},
              {"live",
               {{"playing", hardware && live.value("running", false)},
                {"hardware_audio_started", hardware},
                {"recording", live.is_object() && live.value("recording", false)},
                {"position_seconds", live.is_object() ? std::max<double>(live.value("position_frame", 0), 0) / kRate : 0.0},
                {"message", live.is_object() ? live.value("message", "") : ""},
                // Read from the take as it records; without a recording there is nothing to measure.
                {"guitar_level", hardware && liveLevel_ ? Json(*liveLevel_) : Json(nullptr)},
                {"song", liveSong_.empty() ? Json(nullptr) : Json(liveSong_)},
                {"take", live.is_object() ? live.value("take", Json(nullptr)) : Json(nullptr)}}},
              {"hardware_audio_started", hardware}};
}

// Gives nothing unless the last status reported both started hardware audio and a running song.
std::optional<std::vector<std::string>> Songs::playingToneSlots() const {
  std::string playing;
  {
    std::lock_guard lock(mutex_);
    const bool running = live_.is_object() && live_.value("hardware_audio_started", false) && live_.value("running", false);
    if (!running || liveSong_.empty()) return std::nullopt;
    playing = liveSong_;
  }
  // Called after the block has released mutex_, because load locks it itself. The slots are worked
  // out by the same function writeSession uses, so their numbers follow the same order.
  return toneSlotsOf(load(playing));
}

Json Songs::song(const std::string& id) const { return Json{{"song", summaryOf(load(id))}}; }

// Draws the upload as it came, not the prepared track. Cue times and ranges are in seconds of the
// original, so the outline stays in step with them at every speed.
Json Songs::waveform(const std::string& id, int points) const {
  const auto folder = folderOf(id);
  const Json song = load(id);
  const Waveform outline = waveformOf(folder / song.value("backing_file", "original-backing"), points);
  return Json{{"peaks", outline.peaks}, {"seconds", outline.seconds}};
}

// Makes backing.wav, and dry.wav when `dry` is not empty, at the given speed, and returns
// track-prep's report on the backing. The callers take the song's length and the latency from that
// report.
Json Songs::prepareAudio(const std::filesystem::path& folder, const std::filesystem::path& backing,
                         const std::filesystem::path& dry, double speed) {
  // Work goes into hidden files first, so a track-prep run that fails leaves the tracks of the
  // previous speed in place.
  const auto nextBacking = folder / ".backing.next.wav";
  const auto nextDry = folder / ".dry.next.wav";
  const auto fittedDry = folder / ".dry.fitted.wav";
  // Needed after success too: the unfitted dry file is still there then. Files already renamed are
  // simply not found, and that error is ignored.
  auto cleanUp = [&] {
    std::error_code ignored;
    for (const auto& file : {nextBacking, nextDry, fittedDry}) std::filesystem::remove(file, ignored);
  };
  try {
    Json report = runTrackPrep(paths_.engine("track-prep"), backing, nextBacking, speed, PreparedTrack::backing);
    if (!dry.empty()) {
      runTrackPrep(paths_.engine("track-prep"), dry, nextDry, speed, PreparedTrack::dry);
      // The dry track is fitted to the frame count of the new backing, so the two end together
      // even when the uploads differ in length.
      writeFittedCopy(nextDry, fittedDry, framesOf(nextBacking));
      renameOrFail(fittedDry, folder / "dry.wav");
    }
    // Neither final name is touched until both tracks are ready.
    renameOrFail(nextBacking, folder / "backing.wav");
    cleanUp();
    return report;
  } catch (...) {
    cleanUp();
    throw;
  }
}

// Name, tempo and uploads are checked in the request itself, so a mistake is answered at once. The
// copying and the preparation run in the job.
Json Songs::create(const Json& body) {
  const std::string name = checkedName(text(body, "name"));
  auto bpm = numberIn(body, "bpm");
  // Slowed to half speed the tempo must still be one the count-in can click (15 BPM and up).
  if (!bpm || *bpm < 30 || *bpm > 300) throw ServiceFailure(kBpmMessage);
  const std::string backingId = text(body, "backing");
  const FinishedUpload backing = uploads_.finished(backingId);
  const std::string dryId = text(body, "dry");
  std::optional<FinishedUpload> dry;
  if (!dryId.empty()) dry = uploads_.finished(dryId);
  // Chosen before the job exists, so the job can be filed under the song it is about to make.
  const std::string id = songIdentifier();
  const double tempo = *bpm;
  return submit("song create", id, [this, id, name, tempo, backing, dry, backingId, dryId] {
    const auto folder = data_.songs() / id;
    try {
      if (auto error = createFolders(folder.string(), kPrivateFolder)) throw ServiceFailure(*error, 500);
      // The uploads are kept as they came, so the song can be slowed again from the original.
      std::error_code error;
      std::filesystem::copy_file(backing.file, folder / "original-backing", error);
      // Skipped when the backing failed to copy, so the error reported below is the first one.
      if (!error && dry) std::filesystem::copy_file(dry->file, folder / "original-dry", error);
      if (error) throw ServiceFailure(fileErrorText(error.value(), FileAccess::write), 500);
      // A new song is prepared at full speed, matching the speed and prepared_speed written below.
      // An empty path stands for no dry track.
      const Json report = prepareAudio(folder, folder / "original-backing", dry ? folder / "original-dry" : std::filesystem::path(), 1.0);
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      // The "seconds" field is the original's length, the measure against which cues, ranges and
      // loops are checked. Range and loop are stored as null rather than left out, because
      // playbackFields reads both keys without testing that they exist.
      Json song{{"id", id},
                {"name", name},
                {"bpm", tempo},
                {"backing_name", backing.name},
                {"backing_file", "original-backing"},
                {"has_dry", dry.has_value()},
                {"dry_name", dry ? Json(dry->name) : Json(nullptr)},
                {"seconds", report.value("original_seconds", 0.0)},
                {"cues", Json::array()},
                {"next_cue", 1},
                {"settings", {{"speed", 1.0}, {"count_in_beats", 0}, {"range", nullptr}, {"loop", nullptr}, {"tones", Json::array()}}},
                {"prepared_speed", 1.0},
                {"takes", 0},
                {"latency_seconds", report.value("algorithm_latency_seconds", 0.0)},
                {"created_at", std::chrono::duration_cast<std::chrono::milliseconds>(now).count()}};
      // Stored before the uploads are discarded, so after a failed preparation the guitarist can
      // try again without sending the files anew.
      store(song);
      uploads_.discard(backingId);
      if (dry) uploads_.discard(dryId);
      return Json{{"song", summaryOf(song)}};
    } catch (...) {
      // The song enters the map only through store, so a creation that failed before it leaves
      // nothing once the folder is gone.
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      throw;
    }
  });
}

namespace {
// Checks the cue fields present in `body` and writes them into `cue`.
void applyCueFields(Json& cue, const Json& body, double seconds) {
  // Fields missing from `body` are left alone, which lets addCue fill a cue of defaults and
  // editCue collect only the changes. A time equal to the song's length is refused: in a 180 s
  // song the cue must lie below 180.
  if (body.contains("time")) {
    auto time = numberIn(body, "time");
    if (!time || *time < 0 || *time >= seconds) throw ServiceFailure(kTimeMessage);
    cue["time"] = *time;
  }
  for (const char* key : {"label", "note"}) {
    if (!body.contains(key)) continue;
    if (!body[key].is_string()) throw ServiceFailure(kLabelMessage);
    const std::string value = body[key];
    if (value.size() > (std::string_view(key) == "label" ? kLongestLabel : kLongestNote)) throw ServiceFailure(kLabelMessage);
    cue[key] = value;
  }
  // Null takes the tone away from the cue. A value that is not text reaches checkedName as an
  // empty name and is refused there.
  if (body.contains("tone")) cue["tone"] = body["tone"].is_null() ? Json(nullptr) : Json(checkedName(text(body, "tone")));
}

// Cues at the same time keep their order, so one just added comes after those already there.
// writeSession relies on ascending times, since it compares each cue with the last entry only.
void sortCues(Json& song) {
  auto& cues = song["cues"];
  std::stable_sort(cues.begin(), cues.end(), [](const Json& a, const Json& b) { return a.value("time", 0.0) < b.value("time", 0.0); });
}
}  // namespace

Json Songs::addCue(const Json& body) {
  const std::string id = text(body, "song");
  const Json existing = load(id);
  Json cue{{"time", 0.0}, {"label", ""}, {"note", ""}, {"tone", nullptr}};
  applyCueFields(cue, body, existing.value("seconds", 0.0));
  // Optional when editing, but a new cue must say where it goes; without this check it would land
  // at 0 by default.
  if (!body.contains("time")) throw ServiceFailure(kTimeMessage);
  if (existing["cues"].size() >= kMostCues) throw ServiceFailure(kTooManyCuesMessage);
  Json changed = existing;
  // The cue joins a copy only to try the slot limit before a job is made.
  changed["cues"].push_back(cue);
  checkToneSlots(changed);
  return submit("song cue", id, [this, id, cue]() mutable {
    Json song = load(id);
    // The number is taken inside the job from the stored counter, which is never lowered. After c1
    // to c3, with c3 removed, the next cue is c4, so an old id never points to another cue.
    const int number = song.value("next_cue", 1);
    cue["id"] = "c" + std::to_string(number);
    if (cue["label"] == "") cue["label"] = "Cue " + std::to_string(number);
    song["next_cue"] = number + 1;
    song["cues"].push_back(cue);
    checkToneSlots(song);  // another job may have added tones since the request was checked
    sortCues(song);
    store(song);
    return Json{{"song", summaryOf(song)}, {"cue", cue}};
  });
}

Json Songs::editCue(const Json& body) {
  const std::string id = text(body, "song"), cueId = text(body, "cue");
  const Json existing = load(id);
  Json probe = Json::object();
  applyCueFields(probe, body, existing.value("seconds", 0.0));  // refused here, before any job
  Json changed = existing;
  for (Json& cue : changed["cues"]) {
    // Merges the checked fields over the cue. An unknown cue id passes here unnoticed and is
    // refused by the job.
    if (cue.value("id", "") == cueId) cue.update(probe);
  }
  checkToneSlots(changed);
  return submit("song edit_cue", id, [this, id, cueId, probe] {
    Json song = load(id);
    for (Json& cue : song["cues"]) {
      if (cue.value("id", "") != cueId) continue;
      cue.update(probe);
      checkToneSlots(song);
      sortCues(song);
      store(song);
      // Sorting may have moved the cue, and `cue` still refers to its former position, so the
      // edited one is looked up again by id.
      for (const Json& edited : song["cues"]) {
        if (edited["id"] == cueId) return Json{{"song", summaryOf(song)}, {"cue", edited}};
      }
    }
    // Also reached when an earlier job removed the cue after this request was accepted.
    throw ServiceFailure(kUnknownCueMessage, 404);
  });
}

Json Songs::removeCue(const Json& body) {
  const std::string id = text(body, "song"), cueId = text(body, "cue");
  // Called only for its refusal of an unknown song.
  load(id);
  return submit("song remove_cue", id, [this, id, cueId] {
    Json song = load(id);
    auto& cues = song["cues"];
    const auto before = cues.size();
    cues.erase(std::remove_if(cues.begin(), cues.end(), [&](const Json& c) { return c.value("id", "") == cueId; }), cues.end());
    // An unchanged count means that no cue had the id. Erasing keeps the rest in order, so no
    // sorting follows.
    if (cues.size() == before) throw ServiceFailure(kUnknownCueMessage, 404);
    store(song);
    return Json{{"song", summaryOf(song)}};
  });
}

Json Songs::settings(const Json& body) {
  const std::string id = text(body, "song");
  const Json existing = load(id);
  const double seconds = existing.value("seconds", 0.0);
  // Collects only what the request names, already checked, so settings it leaves out keep their
  // values in the job.
  Json changes = Json::object();
  if (body.contains("speed")) {
    auto speed = numberIn(body, "speed");
    if (!speed || *speed < 0.5 || *speed > 1.0) throw ServiceFailure(kSpeedMessage);
    changes["speed"] = *speed;
  }
  if (body.contains("count_in_beats")) {
    auto beats = numberIn(body, "count_in_beats");
    // Comparing with the three allowed values also refuses fractions such as 4.5 before the cast.
    if (!beats || (*beats != 0 && *beats != 4 && *beats != 8)) throw ServiceFailure(kCountInMessage);
    changes["count_in_beats"] = static_cast<int>(*beats);
  }
  if (body.contains("range")) changes["range"] = checkedSpan(body["range"], seconds, false);
  if (body.contains("loop")) changes["loop"] = checkedSpan(body["loop"], seconds, true);
  if (body.contains("tones")) {
    if (!body["tones"].is_array() || body["tones"].size() > kMostSlots) throw ServiceFailure(kSlotsMessage);
    Json tones = Json::array();
    for (const Json& name : body["tones"]) {
      const std::string checked = checkedName(name.is_string() ? name.get<std::string>() : std::string());
      studio_.toneFile(checked);  // an unknown tone is refused now, not at render time
      tones.push_back(checked);
    }
    changes["tones"] = tones;
  }
  Json changed = existing;
  changed["settings"].update(changes);
  checkToneSlots(changed);
  return submit("song settings", id, [this, id, changes] {
    Json song = load(id);
    // Replaces whole keys: a new list of tones takes the place of the old one, and a null range or
    // loop clears it.
    song["settings"].update(changes);
    checkToneSlots(song);  // the cues may have changed since the request was checked
    const double speed = song["settings"].value("speed", 1.0);
    // Only a changed speed costs a new track-prep run; a new count-in or loop leaves the tracks
    // alone. The work starts from the originals, so going from 0.5 to 0.8 gives 0.8 and not 0.4.
    if (std::fabs(speed - song.value("prepared_speed", 1.0)) > 1e-9) {
      const auto folder = data_.songs() / id;
      const Json report = prepareAudio(folder, folder / "original-backing",
                                       song.value("has_dry", false) ? folder / "original-dry" : std::filesystem::path(), speed);
      // Speed and latency describe the tracks now on disk and are stored with the settings. Every
      // conversion from seconds to frames uses both, so they must change together with the files.
      song["prepared_speed"] = speed;
      song["latency_seconds"] = report.value("algorithm_latency_seconds", 0.0);
    }
    store(song);
    return Json{{"song", summaryOf(song)}};
  });
}

// Writes what the engine reads besides the tracks: one tone file for each slot and plan.json. It
// has to run before the prepare request, which names the session but carries none of its content.
void Songs::writeSession(const Json& song) {
  const auto folder = data_.songs() / song["id"].get<std::string>();
  const double speed = song.value("prepared_speed", 1.0);
  const double latency = song.value("latency_seconds", 0.0);
  const std::int64_t frames = framesOf(folder / "backing.wav");
  auto frameOf = [&](double seconds) {
    // Original seconds are stretched by the speed, then moved by the track's latency. A cue at 10
    // s, at speed 0.5 with 0.05 s latency, falls on (20 + 0.05) * 48000 = frame 962400. The result
    // is held to the last frame of the backing.
    const auto frame = static_cast<std::int64_t>(std::llround((seconds / speed + latency) * kRate));
    return std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(frames - 1, 0));
  };

  const std::vector<std::string> slots = toneSlotsOf(song);
  if (slots.size() > kMostSlots) throw ServiceFailure(kSlotsMessage);

  // The song starts on the first slot's tone; each cue that names a tone switches to it.
  Json cues = Json::array({Json{{"frame", 0}, {"slot", 0}}});
  for (const Json& cue : song["cues"]) {
    if (!cue["tone"].is_string()) continue;
    // The search always succeeds, because toneSlotsOf gathered these names from the same song.
    const auto slot = std::find(slots.begin(), slots.end(), cue["tone"].get<std::string>()) - slots.begin();
    const auto frame = frameOf(cue.value("time", 0.0));
    // Two switches on one frame become one, and the later cue wins, so frames in the plan strictly
    // rise. A cue that falls on frame 0 replaces the opening entry this way.
    if (frame == cues.back()["frame"].get<std::int64_t>()) cues.back()["slot"] = slot;
    else cues.push_back(Json{{"frame", frame}, {"slot", slot}});
  }

  if (slots.empty()) {
    // Without a chosen tone the song plays through the plug-in's own default sound.
    const auto fallback = data_.root() / "default-tone.plist";
    std::error_code missing;
    if (!std::filesystem::exists(fallback, missing)) {
      // The default tone is made once, by a tone host working in a scratch folder, and kept beside
      // the songs. Later songs without tones reuse it and start no host.
      const auto scratch = data_.root() / ".default-tone";
      {
        auto host = EngineConnection::open(paths_.engine("tone-host"), scratch.string(), kDefaultToneMessage);
        host->ask(Json{{"action", "save"}, {"key", "default"}});
        host->close();
      }
      // Copied out before the scratch folder is removed. The copy is written whole, so the test
      // for its existence above never finds a partial file.
      copyPrivately(scratch / "states" / "default.plist", fallback);
      std::filesystem::remove_all(scratch, missing);
    }
    copyPrivately(fallback, folder / "tone-0.plist");
  }
  for (size_t slot = 0; slot < slots.size(); ++slot) {
    // The number in the file name is the slot, so the third tone goes into tone-2.plist.
    copyPrivately(studio_.toneFile(slots[slot]), folder / ("tone-" + std::to_string(slot) + ".plist"));
  }
  // The default tone fills slot 0 when none is chosen, so the count is at least 1. It also marks
  // which files belong to the plan if more remain from an earlier, longer list.
  const size_t toneCount = std::max<size_t>(slots.size(), 1);
  // The tempo is that of the slowed track: 120 BPM at speed 0.75 is written as 90.
  Json plan{{"schema", 1}, {"bpm", song.value("bpm", 120.0) * speed}, {"tone_count", toneCount}, {"cues", cues}};
  writeJsonFile(folder / "plan.json", plan);
}

// The lock is held while the engine opens, so two callers cannot start two. The old connection is
// dropped first; if opening throws, engine_ stays empty and the next call tries again. Callers
// share ownership, so a connection in use outlives its replacement here.
std::shared_ptr<EngineConnection> Songs::engine() {
  std::lock_guard lock(engineMutex_);
  if (!engine_ || !engine_->stillRunning()) {
    engine_.reset();
    engine_ = EngineConnection::open(paths_.engine("song-engine"), data_.songs().string(), kSongEngineStoppedMessage,
                                     songEngineFailureSentence);
  }
  return engine_;
}

namespace {
// The render and start fields of the song's settings, in frames of the prepared track.
Json playbackFields(const Json& song, std::int64_t frames) {
  const Json& settings = song["settings"];
  const double speed = song.value("prepared_speed", 1.0);
  const double latency = song.value("latency_seconds", 0.0);
  auto frameOf = [&](double seconds) {
    // Clamped to `frames` itself, not to the last frame as in writeSession, because the end of a
    // range may lie just past the last frame.
    return std::clamp<std::int64_t>(std::llround((seconds / speed + latency) * kRate), 0, frames);
  };
  Json fields{{"count_in_beats", settings.value("count_in_beats", 0)}};
  if (settings["range"].is_object()) {
    // A range from the very beginning starts on frame 0, not after the latency. With 0.05 s
    // latency, frameOf would give 2400 and skip the lead-in.
    fields["start_frame"] = settings["range"]["start"].get<double>() <= 0 ? 0 : frameOf(settings["range"]["start"]);
    fields["end_frame"] = frameOf(settings["range"]["end"]);
  }
  if (settings["loop"].is_object()) {
    // At speed 0.5 without latency, a loop from 4 to 6 s becomes frames 384000 to 576000.
    fields["loop"] = {{"start", frameOf(settings["loop"]["start"])},
                      {"end", frameOf(settings["loop"]["end"])},
                      {"repeats", settings["loop"]["repeats"]}};
  }
  return fields;
}
}  // namespace

Json Songs::render(const Json& body) {
  const std::string id = text(body, "song");
  load(id);
  return submit("song render", id, [this, id] {
    const Json song = load(id);
    writeSession(song);
    auto songEngine = engine();
    // The session's name is the song id, which is also the name of its folder below the songs
    // folder the engine was opened on.
    songEngine->ask(Json{{"action", "prepare"}, {"session", id}});
    Json request = playbackFields(song, framesOf(data_.songs() / id / "backing.wav"));
    request["action"] = "render";
    Json result = songEngine->ask(std::move(request));
    // Runs once the engine has answered, so a new take folder is counted.
    countTakes(id);
    return Json{{"take", result.value("take", Json(nullptr))}, {"message", result.value("message", "")}};
  });
}

Json Songs::remove(const Json& body) {
  const std::string id = text(body, "song");
  const auto folder = folderOf(id);
  auto job = jobs_.create("songs", "song delete", id);  // refused while the song has a job
  {
    // Leaves the map before its files go, so from here on requests for the song get a 404 rather
    // than a folder that is being emptied.
    std::lock_guard lock(mutex_);
    songs_.erase(id);
  }
  // The metadata goes first, so a half-removed folder never shows as a song.
  std::error_code ignored;
  std::filesystem::remove(folder / "song.json", ignored);
  std::filesystem::remove_all(folder, ignored);
  // This job never enters the queue: the removal happens within the request, so the job is
  // completed by hand.
  job->complete(Json{{"deleted", id}});
  return Json{{"songs", list()}, {"job", job->describe()}};
}

void Songs::countTakes(const std::string& id) {
  Json song = load(id);
  // Counted from the folders rather than raised by one, so archiving and restoring keep it right.
  // Archived takes are not included.
  song["takes"] = takes(id)["takes"].size();
  store(song);
}

Json Songs::takes(const std::string& id) const {
  const auto folder = folderOf(id);
  Json reply{{"takes", Json::array()}, {"archived", Json::array()}};
  // Both folders are read alike; one that does not exist gives an empty list.
  for (const auto& [part, archived] : {std::pair{"takes", false}, std::pair{"archive", true}}) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder / part, ignored)) {
      const std::string take = entry.path().filename().string();
      if (!isTakeId(take)) continue;
      Json record = Json::object();
      try {
        if (auto file = readJsonFile(entry.path() / "take.json")) record = *file;
      } catch (const ServiceFailure&) {
        // A take with damaged metadata is still listed, with this note in place of its details, so
        // its audio can still be reached.
        record["error"] = "take.json is damaged";
      }
      // Set after the file is read, so the folder's name wins over any id the file holds;
      // takeAudio and archiveTake find the take by that name.
      record["id"] = take;
      record["archived"] = archived;
      reply[archived ? "archived" : "takes"].push_back(record);
    }
  }
  return reply;
}

std::filesystem::path Songs::takeAudio(const std::string& song, const std::string& take, const std::string& stream) const {
  const auto folder = folderOf(song);
  if (!isTakeId(take)) throw ServiceFailure(kUnknownTakeMessage, 404);
  if (std::find(std::begin(kStreams), std::end(kStreams), stream) == std::end(kStreams)) throw ServiceFailure(kUnknownStreamMessage, 404);
  std::error_code error;
  // Both places are searched, so the same request finds a take before and after it is archived.
  for (const char* part : {"takes", "archive"}) {
    const auto file = folder / part / take / (stream + ".wav");
    if (std::filesystem::is_regular_file(file, error)) return file;
  }
  throw ServiceFailure(kUnknownTakeMessage, 404);
}

Json Songs::archiveTake(const Json& body, bool archive) {
  const std::string id = text(body, "song"), take = text(body, "take");
  const auto folder = folderOf(id);
  if (!isTakeId(take)) throw ServiceFailure(kUnknownTakeMessage, 404);
  return submit(archive ? "song archive_take" : "song restore_take", id, [this, folder, id, take, archive] {
    const auto from = folder / (archive ? "takes" : "archive") / take;
    const auto to = folder / (archive ? "archive" : "takes") / take;
    std::error_code error;
    // Checked in the job and not in the request, because an earlier job may have moved the take in
    // the meantime.
    if (!std::filesystem::is_directory(from, error)) throw ServiceFailure(kUnknownTakeMessage, 404);
    // The target's parent may not exist yet, as with the first take that is archived.
    if (auto failure = createFolders(to.parent_path().string(), kPrivateFolder)) throw ServiceFailure(*failure, 500);
    renameOrFail(from, to);
    countTakes(id);
    Json reply = takes(id);
    reply["take"] = take;
    reply["archived"] = archive;
    return reply;
  });
}

Json Songs::devices() {
  try {
    return engine()->ask(Json{{"action", "devices"}});
  } catch (const ServiceFailure& failure) {
    // An engine that cannot start or answer gives an empty list with the reason, so the request
    // itself still succeeds.
    return Json{{"devices", Json::array()}, {"problem", failure.what()}};
  }
}

Json Songs::start(const Json& body) {
  const std::string id = text(body, "song");
  load(id);
  auto device = numberIn(body, "device");
  const std::string uid = text(body, "device_uid");
  auto input = numberIn(body, "input_channel");
  if (!device || uid.empty() || !input || !body.contains("output_channels") || !body["output_channels"].is_array()) {
    throw ServiceFailure(kRouteMessage);
  }
  // Passes on the device and channels exactly as they came. numberIn served only as a check; its
  // doubles would turn a whole number such as 3 into 3.0.
  Json request{{"action", "start"},
               {"enable_hardware_audio", true},
               {"device", body["device"]},
               {"device_uid", uid},
               {"input_channel", body["input_channel"]},
               {"output_channels", body["output_channels"]},
               {"record", body.value("record", false)}};
  if (body.contains("monitor_level")) request["monitor_level"] = body["monitor_level"];
  return submit("song start", id, [this, id, request]() mutable {
    const Json song = load(id);
    writeSession(song);
    auto songEngine = engine();
    songEngine->ask(Json{{"action", "prepare"}, {"session", id}});
    // The frames depend on the prepared tracks, so these fields are worked out in the job, after
    // any earlier change of speed has finished.
    request.update(playbackFields(song, framesOf(data_.songs() / id / "backing.wav")));
    Json result = songEngine->ask(std::move(request));
    {
      std::lock_guard lock(mutex_);
      live_ = result;
      liveSong_ = id;
    }
    // Set after live_ and liveSong_, so the poller never looks for the level of a recording whose
    // song is not named yet.
    livePolling_ = true;
    pollWake_.notify_all();
    return result;
  });
}

// Runs within the request instead of waiting in the queue. It takes the connection as it is rather
// than calling engine(), which would start an engine just to stop it, and lets go of the lock
// before asking.
Json Songs::stop() {
  std::shared_ptr<EngineConnection> songEngine;
  {
    std::lock_guard lock(engineMutex_);
    songEngine = engine_;
  }
  if (!songEngine || !songEngine->alive()) return Json{{"stopped", false}};
  try {
    Json result = songEngine->ask(Json{{"action", "stop"}});
    std::lock_guard lock(mutex_);
    live_ = result;
    return Json{{"stopped", true}, {"state", result}};
  } catch (const ServiceFailure&) {
    return Json{{"stopped", false}};  // nothing was playing
  }
}

Json Songs::monitor(const Json& body) {
  auto level = numberIn(body, "level");
  if (!level || *level < 0 || *level > 1) throw ServiceFailure(kMonitorMessage);
  // Sent directly, not as a job. Unlike stop, this starts an engine when none is running.
  return engine()->ask(Json{{"action", "monitor"}, {"level", *level}});
}

Json Songs::tone(const Json& body) {
  auto slot = numberIn(body, "slot");
  // Whole numbers from 0 to 3 pass. The limits are compared as doubles, so the cast below never
  // meets a value outside int.
  if (!slot || *slot != std::floor(*slot) || *slot < 0 || *slot >= static_cast<double>(kMostSlots)) throw ServiceFailure(kSlotMessage);
  return engine()->ask(Json{{"action", "tone"}, {"slot", static_cast<int>(*slot)}});
}

void Songs::pollLive() {
  std::mutex waitMutex;
  while (!stopping_) {
    {
      std::unique_lock lock(waitMutex);
      // Waits up to 200 ms between polls. The condition looks at stopping_ alone, so shutdown ends
      // the wait early and a stray wake-up does not.
      pollWake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_.load(); });
    }
    if (stopping_ || !livePolling_) continue;
    std::shared_ptr<EngineConnection> songEngine;
    {
      std::lock_guard lock(engineMutex_);
      songEngine = engine_;
    }
    if (!songEngine || !songEngine->alive()) {
      // With the engine gone there is nothing to ask; polling rests until the next start turns it
      // on again.
      livePolling_ = false;
      continue;
    }
    try {
      Json status = songEngine->ask(Json{{"action", "status"}});
      // The status that ends polling is still stored below, so the page sees that playing has
      // stopped.
      if (!status.value("hardware_audio_started", false)) livePolling_ = false;
      std::optional<float> level;
      // Measured before mutex_ is taken, because recordingLevel locks it itself. Without a
      // recording the level stays empty and clears the old one.
      if (status.value("recording", false)) level = recordingLevel();
      std::lock_guard lock(mutex_);
      live_ = std::move(status);
      liveLevel_ = level;
    } catch (const ServiceFailure&) {
      // Busy with another request; the next poll asks again.
    }
  }
}

std::optional<float> Songs::recordingLevel() const {
  std::string song;
  {
    std::lock_guard lock(mutex_);
    song = liveSong_;
  }
  // The take being recorded is the newest folder under the song's takes.
  std::error_code ignored;
  std::filesystem::path newest;
  std::filesystem::file_time_type newestTime{};
  for (const auto& entry : std::filesystem::directory_iterator(data_.songs() / song / "takes", ignored)) {
    const auto time = entry.last_write_time(ignored);
    // The first entry is taken whatever its time; after that only a later one replaces it.
    if (newest.empty() || time > newestTime) {
      newest = entry.path();
      newestTime = time;
    }
  }
  if (newest.empty()) return std::nullopt;
  // Reads only the end of the guitar stream, so the level follows what was played last and not the
  // loudest moment of the take.
  return recentPeak(newest / "guitar.wav", kMeterFrames);
}

// Can be called more than once, and the destructor calls it again: the swap leaves no connection
// to close twice, and the poller is joined only while joinable. The connection is closed after
// engineMutex_ is released, and stopping_ is set first so that the poller leaves its loop before
// the join.
void Songs::shutdown() {
  stopping_ = true;
  pollWake_.notify_all();
  std::shared_ptr<EngineConnection> songEngine;
  {
    std::lock_guard lock(engineMutex_);
    songEngine.swap(engine_);
  }
  if (songEngine) songEngine->close();
  queue_.stop();
  if (poller_.joinable()) poller_.join();
}

}  // namespace ravo::service
