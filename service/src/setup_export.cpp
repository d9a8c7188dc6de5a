#include "setup_export.h"

#include "ravo/file_access.h"
#include "ravo/json_text.h"

#include <string_view>

namespace ravo::service {

namespace {
// info.json holds a handful of keys; anything larger is not the bundle's information file.
constexpr std::uint64_t kLargestInfoFile = 64 * 1024;
constexpr const char* kInfoTooLarge = "The bundle information file is too large.";

// What a tone and a song carry into the export: what the guitarist named, chose and placed.
// Internal keys (file names in the data folder, the prepared speed, the next cue number) stay out.
constexpr const char* kToneKeys[] = {"name", "saved_at", "controls"};
constexpr const char* kSongKeys[] = {"id", "name", "bpm", "seconds", "backing_name", "dry_name",
                                     "cues", "settings", "takes", "created_at"};

template <size_t N>
Json picked(const Json& record, const char* const (&keys)[N]) {
  Json out = Json::object();
  if (!record.is_object()) return out;
  for (const char* key : keys) {
    if (auto found = record.find(key); found != record.end()) out[key] = *found;
  }
  return out;
}

template <size_t N>
Json pickedList(const Json& list, const char* const (&keys)[N]) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& record : list) {
    if (record.is_object()) out.push_back(picked(record, keys));
  }
  return out;
}
}  // namespace

std::optional<std::string> readShortVersion(const std::filesystem::path& resourcesFolder) {
  if (resourcesFolder.empty()) return std::nullopt;  // no bundle named: never the working folder
  auto bytes = readWholeFile(resourcesFolder / kBundleInfoFileName, kLargestInfoFile, kInfoTooLarge);
  if (!bytes) return std::nullopt;
  auto parsed = parseJsonText(std::string_view(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()));
  if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
  auto found = parsed.value.find(kShortVersionKey);
  if (found == parsed.value.end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
  return found->get<std::string>();
}

Json setupExport(const Json& tones, const Json& songs, const std::optional<std::string>& version,
                 std::int64_t exportedAtMs) {
  Json setup{{"format", kSetupFormat}};
  // An unknown version is left out rather than written empty: a reader comparing versions must
  // see "none", not a version that happens to be blank.
  if (version) setup["version"] = *version;
  setup["exported_at"] = exportedAtMs;
  setup["tones"] = pickedList(tones, kToneKeys);
  setup["songs"] = pickedList(songs, kSongKeys);
  return setup;
}

}  // namespace ravo::service
