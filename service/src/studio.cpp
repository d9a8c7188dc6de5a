/*
 * Keeps one connection to the tone host and turns each request to it into a job on the studio's
 * queue, answering at once with the job's description. Whatever can be refused early, such as an
 * unknown tone or a missing connection, is checked on the caller's thread before the job is made.
 * Jobs then ask the engine and store its latest status, which state() hands to the page. The mutex
 * guards the connection, status, readiness and tone list; it is released while the engine or the
 * probe works, so state() need not wait for them. Renaming and deleting tones bypass the queue.
 */
#include "studio.h"

#include "audio_summary.h"
#include "hardware_report.h"
#include "child_process.h"
#include "json_files.h"
#include "names.h"
#include "ravo/base64.h"
#include "ravo/identifier.h"
#include "ravo/json_text.h"
#include "service_failure.h"

#include <chrono>
#include <cmath>
#include <sstream>

namespace ravo::service {

namespace {
constexpr const char* kUnknownToneMessage = "There is no saved tone of that name.";
constexpr const char* kToneNameTakenMessage = "A tone of that name already exists.";
constexpr const char* kUnknownCommandMessage =
    "Unknown command. Try \"gain 70\", \"bass 40\", \"treble 55\", \"reverb 20\", \"delay 10\", \"amp 1\", "
    "\"tone NAME\" or \"save NAME\".";
constexpr const char* kPercentMessage = "Give the control a value from 0 to 100.";
constexpr const char* kProbeUnreadableMessage = "The readiness check gave no report.";
constexpr const char* kUnknownAudioMessage = "That audio is unknown.";
constexpr const char* kGainControlName = "Headroom Hero Gain";
// The probe's mode that lists the microphones instead of the whole hardware.
constexpr const char* kVoiceStatusArgument = "--voice-status";
// The tone host takes at most 15 s of clip; a longer upload is rendered from its beginning.
constexpr size_t kLongestClipFrames = 720'000;
// Half a second at 48 kHz: 0.5 * 48,000 = 24,000 frames.
constexpr size_t kShortestClipFrames = 24'000;
constexpr const char* kClipTooShortMessage = "The clip is shorter than half a second.";
// Each word serves twice: as the verb the guitarist types and as the key sent to the engine under
// "values".
const char* const kRoles[] = {"gain", "bass", "treble", "reverb", "delay"};

// Milliseconds since 1970, as every time the page is given.
long long nowMilliseconds() {
  const auto now = std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// The value of a control as a percentage of its range, to one decimal.
Json percentOf(const Json& status, const std::string& name) {
  // Null when there is no status, no control of that name or an empty range, so the division
  // cannot be by zero. Example: range -12 to 12, value 3 gives 15 / 24 * 1000 = 625, then 62.5.
  if (!status.is_object()) return nullptr;
  for (const Json& control : status.value("exposed_controls", Json::array())) {
    if (control.value("name", "") != name) continue;
    const double low = control.value("minimum", 0.0), high = control.value("maximum", 1.0);
    const double value = control.value("value", 0.0);
    if (!(high > low)) return nullptr;
    return std::round((value - low) / (high - low) * 1000.0) / 10.0;
  }
  return nullptr;
}

// The identifier becomes part of a file name, so slashes and dots must not pass. Lower-case a and
// b are let in for the "-a" and "-b" endings that compare() appends.
bool isAudioId(const std::string& id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-' || c == 'a' || c == 'b')) return false;
  }
  return true;
}
}  // namespace

Studio::Studio(BundlePaths paths, const DataFolder& data, JobBoard& jobs, UploadStore& uploads)
    : paths_(std::move(paths)), data_(data), jobs_(jobs), uploads_(uploads) {
  // Read once: the list is asked for every second, and only this object changes the file.
  if (auto file = readJsonFile(data_.tonesFile())) {
    for (const Json& tone : file->value("tones", Json::array())) {
      // Entries without a name or key are dropped here because later code reads both fields
      // without checking for them.
      if (tone.is_object() && tone.value("name", "") != "" && tone.value("key", "") != "") tones_.push_back(tone);
    }
  }
}

// Queued work captures this object, so the queue is stopped before the members go away.
Studio::~Studio() { shutdown(); }

// Returns before the work is done; the caller gets the job's description, and the outcome of the
// work belongs to the job.
Json Studio::submit(const std::string& kind, std::function<Json()> work) {
  auto job = jobs_.create("studio", kind);
  queue_.run(job, std::move(work));
  return Json{{"job", job->describe()}};
}

// Hands out a shared copy, so a caller can ask the engine without holding the mutex and the
// connection object outlives a disconnect() that happens meanwhile. It takes the mutex itself, so
// don't call it with the mutex held.
std::shared_ptr<EngineConnection> Studio::engine() const {
  std::lock_guard lock(mutex_);
  if (!engine_) throw ServiceFailure(kStudioDisconnectedMessage, 409);
  return engine_;
}

// Passes the status through so that a job can store and return it in one expression. Takes the
// mutex, so the caller must not hold it.
Json Studio::remember(Json status) {
  std::lock_guard lock(mutex_);
  status_ = status;
  return status;
}

// The stored status can outlast the engine process, so status and gain are given as null unless
// the connection is alive.
Json Studio::state() const {
  std::lock_guard lock(mutex_);
  const bool connected = engine_ && engine_->alive();
  return Json{{"connected", connected},
              {"job", jobs_.latest("studio")},
              {"status", connected ? status_ : Json(nullptr)},
              {"gain_percent", connected ? percentOf(status_, kGainControlName) : Json(nullptr)},
              {"readiness", readiness_},
              {"tones", toneList()},
              {"hardware_audio_started", false}};
}

Json Studio::readiness() const {
  std::lock_guard lock(mutex_);
  return readiness_;
}

// Runs the probe on the caller's thread, without a job or the mutex. A failed or unreadable probe
// yields the same fields with unknown values, so the page needs no separate error path.
Json Studio::voiceStatus() const {
  const ToolResult probe = runTool(paths_.engine("audio-probe"), {kVoiceStatusArgument});
  if (probe.status == 0) {
    auto parsed = parseJsonText(probe.output);
    if (parsed.ok() && parsed.value.is_object()) return std::move(parsed.value);
  }
  return Json{{"permission", "unknown"}, {"lid_closed", nullptr}, {"microphone_accessed", false}, {"inputs", Json::array()}};
}

Json Studio::checkReadiness() {
  {
    std::lock_guard lock(mutex_);
    // Set before the job is queued, so the page sees the check as running even while it waits
    // behind other jobs. The previous results stay beside it until the new ones replace them.
    readiness_["status"] = "checking";
  }
  return submit("readiness", [this] {
    const ToolResult probe = runTool(paths_.engine("audio-probe"), {});
    Json report = Json::object();
    if (probe.status == 0) {
      auto parsed = parseJsonText(probe.output);
      if (parsed.ok() && parsed.value.is_object()) report = std::move(parsed.value);
    }
    // Locked only after the probe has finished. Counting up and replacing the record happen under
    // one lock; a first check goes from the default 0 to 1.
    std::lock_guard lock(mutex_);
    const int checks = readiness_.value("checks", 0) + 1;
    Json next{{"status", "checked"}, {"checks", checks}, {"checked_at", nowMilliseconds()}};
    next["plugin"] = report.value("plugin", Json(nullptr));
    if (!next["plugin"].is_object()) {
      // The probe gives no report without a sound server; the plug-in is looked up directly, as
      // the studio works offline all the same.
      platform::ComponentRegistry registry((paths_.engines.parent_path() / "components").string());
      next["plugin"] = probe::pluginEntry(registry);
    }
    next["devices"] = report.value("devices", Json::array());
    next["hardware_audio_started"] = false;
    // Without a sound server the probe cannot list devices; the check still tells the guitarist
    // so, in the probe's own words.
    if (probe.status != 0 || report.empty()) {
      std::string reason = probe.errors;
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
      next["problem"] = reason.empty() ? std::string(kProbeUnreadableMessage) : reason;
    }
    readiness_ = next;
    return next;
  });
}

// An engine still alive is kept, which makes a repeated connect harmless; a dead one is replaced.
// Opening happens outside the mutex, and the new connection and its first status are published
// together, so state() does not see one without the other.
Json Studio::connect() {
  return submit("connect", [this] {
    {
      std::lock_guard lock(mutex_);
      if (engine_ && engine_->alive()) return Json{{"connected", true}, {"status", status_}};
    }
    std::shared_ptr<EngineConnection> engine =
        EngineConnection::open(paths_.engine("tone-host"), data_.studio().string(), kToneHostStoppedMessage);
    Json status = engine->ready();
    std::lock_guard lock(mutex_);
    engine_ = std::move(engine);
    status_ = status;
    return Json{{"connected", true}, {"status", status}};
  });
}

Json Studio::disconnect() {
  return submit("disconnect", [this] {
    std::shared_ptr<EngineConnection> engine;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the mutex but closed after it is released, so state() is not held up by
      // the closing. With no engine the job still succeeds.
      engine.swap(engine_);
      status_ = nullptr;
    }
    if (engine) engine->close();
    return Json{{"connected", false}};
  });
}

Json Studio::command(const std::string& text) {
  std::istringstream words(text);
  std::string verb;
  words >> verb;
  std::string rest;
  std::getline(words, rest);
  // Strips only leading spaces, so names may hold several words: "save My Lead" gives the verb
  // "save" and the rest "My Lead".
  rest = rest.empty() ? rest : rest.substr(rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));
  for (const char* role : kRoles) {
    if (verb != role) continue;
    char* end = nullptr;
    const double percent = std::strtod(rest.c_str(), &end);
    // The whole rest must be a number, so "70%" is refused. The range is written as a negated test
    // so that NaN, which fails every comparison, is refused too. An accepted 70 is sent as 0.7.
    if (rest.empty() || end == rest.c_str() || *end != '\0' || !(percent >= 0 && percent <= 100)) {
      throw ServiceFailure(kPercentMessage);
    }
    engine();  // refused at once when disconnected, rather than as a failed job
    const std::string roleName = role;
    return submit("command", [this, roleName, percent] {
      return remember(engine()->ask(Json{{"action", "apply"}, {"values", {{roleName, percent / 100.0}}}}));
    });
  }
  if (verb == "amp") {
    char* end = nullptr;
    const double type = std::strtod(rest.c_str(), &end);
    // For text such as "abc" nothing is consumed and end still points at the "a", so this one test
    // covers both non-numbers and trailing text. Unlike the percentages, the number is sent
    // unscaled.
    if (rest.empty() || *end != '\0') throw ServiceFailure(kUnknownCommandMessage);
    engine();
    return submit("command", [this, type] {
      return remember(engine()->ask(Json{{"action", "apply"}, {"parameters", {{"Amp Type", type}}}}));
    });
  }
  if (verb == "tone") return restoreTone(rest);
  if (verb == "save") return saveTone(rest);
  throw ServiceFailure(kUnknownCommandMessage);
}

// Returns a copy to edit; changes count only once passed to storeTones(). This function,
// storeTones() and toneList() do not lock, so their callers must hold the mutex.
std::vector<Json> Studio::loadTones() const { return tones_; }

void Studio::storeTones(const std::vector<Json>& tones) const {
  writeJsonFile(data_.tonesFile(), Json{{"tones", tones}});
  tones_ = tones;  // only once the file holds them
}

Json Studio::toneList() const {
  Json list = Json::array();
  for (Json tone : tones_) {
    // The key names the state file and is kept from the page. The loop variable is a copy, so the
    // stored tone keeps its key.
    tone.erase("key");
    list.push_back(std::move(tone));
  }
  return list;
}

Json Studio::tones() const {
  std::lock_guard lock(mutex_);
  return Json{{"tones", toneList()}};
}

// Takes the mutex itself, so it must be called without it. The path is built from the stored key;
// whether the file exists is not checked.
std::filesystem::path Studio::toneFile(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const Json& tone : loadTones()) {
    if (tone["name"] == name) return data_.studio() / "states" / (tone["key"].get<std::string>() + ".plist");
  }
  throw ServiceFailure(kUnknownToneMessage, 404);
}

Json Studio::saveTone(const std::string& given) {
  const std::string name = checkedName(given);
  engine();
  return submit("save tone", [this, name] {
    std::string key;
    {
      std::lock_guard lock(mutex_);
      for (const Json& tone : loadTones()) {
        // Saving under an existing name reuses its key, so the engine is given the same key again
        // instead of leaving an orphaned file.
        if (tone["name"] == name) key = tone["key"];
      }
    }
    if (key.empty()) {
      key = "t" + newIdentifier();
      // Hyphens become underscores: an identifier "12-AB" would give the key "t12_AB".
      for (char& c : key) c = c == '-' ? '_' : c;
    }
    // One connection is held for both requests, so the status recorded with the tone comes from
    // the engine that saved it, even if a disconnect is asked for in between.
    auto host = engine();
    host->ask(Json{{"action", "save"}, {"key", key}});
    Json status = remember(host->ask(Json{{"action", "status"}}));
    std::lock_guard lock(mutex_);
    // Read again because renameTone() and deleteTone() run outside the queue and may have changed
    // the list while the engine was busy. A tone of the same name is replaced in place and keeps
    // its position.
    std::vector<Json> tones = loadTones();
    Json record{{"name", name}, {"key", key}, {"saved_at", nowMilliseconds()},
                {"controls", status.value("controls", Json::object())}, {"amp_type", status.value("amp_type", Json(nullptr))}};
    auto same = std::find_if(tones.begin(), tones.end(), [&](const Json& t) { return t["name"] == name; });
    if (same != tones.end()) *same = record;
    else tones.push_back(record);
    storeTones(tones);
    return Json{{"saved", name}, {"tones", toneList()}};
  });
}

Json Studio::restoreTone(const std::string& given) {
  const std::string name = checkedName(given);
  // Looked up before the job is made, so an unknown name is answered with 404 at once. The job
  // then works with the key, which a later rename does not change.
  const std::filesystem::path file = toneFile(name);
  engine();
  return submit("restore tone", [this, file, name] {
    const std::string key = file.stem().string();
    Json status = remember(engine()->ask(Json{{"action", "restore"}, {"key", key}}));
    return Json{{"restored", name}, {"status", status}};
  });
}

// Needs neither engine nor job: the key stays the same, so the state file is untouched. Renaming a
// tone to its own name passes the duplicate test.
Json Studio::renameTone(const std::string& given, const std::string& givenNew) {
  const std::string name = checkedName(given), newName = checkedName(givenNew);
  std::lock_guard lock(mutex_);
  std::vector<Json> tones = loadTones();
  auto found = std::find_if(tones.begin(), tones.end(), [&](const Json& t) { return t["name"] == name; });
  if (found == tones.end()) throw ServiceFailure(kUnknownToneMessage, 404);
  if (name != newName && std::any_of(tones.begin(), tones.end(), [&](const Json& t) { return t["name"] == newName; })) {
    throw ServiceFailure(kToneNameTakenMessage, 409);
  }
  (*found)["name"] = newName;
  storeTones(tones);
  return Json{{"tones", toneList()}};
}

Json Studio::deleteTone(const std::string& given) {
  const std::string name = checkedName(given);
  std::lock_guard lock(mutex_);
  std::vector<Json> tones = loadTones();
  auto found = std::find_if(tones.begin(), tones.end(), [&](const Json& t) { return t["name"] == name; });
  if (found == tones.end()) throw ServiceFailure(kUnknownToneMessage, 404);
  // Copied before the erase, which invalidates the iterator it is read through.
  const std::string key = (*found)["key"];
  tones.erase(found);
  storeTones(tones);  // the list first: a tone whose file outlives it is only wasted space
  std::error_code ignored;
  std::filesystem::remove(data_.studio() / "states" / (key + ".plist"), ignored);
  return Json{{"tones", toneList()}};
}

// Without an upload the engine is asked for its synthetic input. Otherwise the clip is sent as
// base64 of 16-bit mono samples, low byte first: -2 is 0xFFFE and becomes FE, FF.
Json Studio::inputFields(const std::optional<std::string>& upload) const {
  if (!upload) return Json{{"synthetic", true}};
  const FinishedUpload clip = uploads_.finished(*upload);
  const std::vector<int16_t> samples = monoClipAt48k(clip.file, kLongestClipFrames);
  if (samples.size() < kShortestClipFrames) throw ServiceFailure(kClipTooShortMessage);
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto word = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(word & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  return Json{{"pcm", encodeBase64(bytes.data(), bytes.size())}, {"rate", 48000}};
}

Json Studio::render(const std::optional<std::string>& tone, const std::optional<std::string>& upload) {
  std::optional<std::string> key;
  if (tone) key = toneFile(checkedName(*tone)).stem().string();
  engine();
  return submit("render", [this, key, upload] {
    // The clip is read before the tone is restored, so a clip that is too short fails the job
    // without changing the engine's sound. A restored tone stays in place after the render;
    // without one, the current sound is used.
    Json request = inputFields(upload);
    request["action"] = "render";
    auto host = engine();
    if (key) remember(host->ask(Json{{"action", "restore"}, {"key", *key}}));
    Json result = host->ask(std::move(request));
    return Json{{"audio", result.value("audio_id", "")}, {"stats", result.value("stats", Json::object())}};
  });
}

Json Studio::compare(const std::string& a, const std::string& b, const std::optional<std::string>& upload) {
  const std::string keyA = toneFile(checkedName(a)).stem().string();
  const std::string keyB = toneFile(checkedName(b)).stem().string();
  engine();
  return submit("compare", [this, keyA, keyB, upload] {
    Json request = inputFields(upload);
    request["action"] = "compare";
    request["a"] = keyA;
    request["b"] = keyB;
    Json result = engine()->ask(std::move(request));
    const std::string id = result.value("comparison_id", "");
    // These identifiers are what audioFile() accepts: a comparison "0F3C" is fetched as "0F3C-a"
    // and "0F3C-b".
    result["a"]["audio"] = id + "-a";
    result["b"]["audio"] = id + "-b";
    return result;
  });
}

std::filesystem::path Studio::audioFile(const std::string& id) const {
  // Checked before a path is built from it. A malformed identifier and a missing file get the same
  // 404.
  if (!isAudioId(id)) throw ServiceFailure(kUnknownAudioMessage, 404);
  const auto file = data_.studio() / "audio" / (id + ".wav");
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) throw ServiceFailure(kUnknownAudioMessage, 404);
  return file;
}

Json Studio::sessionRecord() const {
  std::lock_guard lock(mutex_);
  return Json{{"readiness", readiness_}};
}

void Studio::restoreSession(const Json& record) {
  std::lock_guard lock(mutex_);
  const Json saved = record.value("readiness", Json(nullptr));
  // A check that was running when the service stopped never finished.
  if (saved.is_object() && saved.value("status", "") == "checked") readiness_ = saved;
}

void Studio::shutdown() {
  std::shared_ptr<EngineConnection> engine;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the mutex and closed after releasing it, since a job in progress may need
    // the mutex to finish. Jobs that ask for the engine afterwards find none and fail as
    // disconnected.
    engine.swap(engine_);
  }
  if (engine) engine->close();  // ends a request in progress too, so the queue can stop
  queue_.stop();
}

}  // namespace ravo::service
