/*
 * Loads and saves JSON objects on disk, turning each failure into a ServiceFailure with status
 * 500, since the fault lies with the service's own files and not with the request.
 */
#include "json_files.h"

#include "ravo/atomic_file.h"
#include "ravo/file_access.h"
#include "ravo/json_text.h"
#include "service_failure.h"

namespace ravo::service {

namespace {
constexpr std::uint64_t kLargestMetadata = 16 * 1024 * 1024;
constexpr const char* kMetadataTooLarge = "A metadata file of Ravo Tone is too large to read.";
constexpr const char* kMetadataDamaged = "A metadata file of Ravo Tone is damaged: ";
constexpr mode_t kPrivateFile = 0600;
}  // namespace

std::optional<Json> readJsonFile(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing and ends in a read
  // error instead of passing for a file not yet written.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;
  auto bytes = readWholeFile(path, kLargestMetadata, kMetadataTooLarge);
  if (!bytes) throw ServiceFailure(bytes.error(), 500);
  auto parsed = parseJsonText(std::string_view(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()));
  if (!parsed.ok() || !parsed.value.is_object()) throw ServiceFailure(kMetadataDamaged + path.filename().string(), 500);
  return std::move(parsed.value);
}

void writeJsonFile(const std::filesystem::path& path, const Json& value) {
  // Invalid UTF-8 is replaced rather than thrown on, so one bad string cannot block a save.
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto error = writeFileAtomically(path.string(), text, kPrivateFile)) throw ServiceFailure(*error, 500);
}

}  // namespace ravo::service
