#pragma once
// Files the page sends (backing tracks, dry guitar tracks, clips to render) arrive as Base64
// chunks in JSON bodies, so that no request is ever larger than the body limit. Each upload is
// a private file that grows chunk by chunk; a chunk that does not continue exactly where the
// upload stands, or is not strict Base64, is refused and changes nothing.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace ravo::service {

struct FinishedUpload {
  std::filesystem::path file;
  std::string name;
  std::uint64_t bytes = 0;
};

class UploadStore {
public:
  explicit UploadStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::string start(const std::string& name);
  // Appends the decoded chunk at `offset`; returns the size so far.
  std::uint64_t append(const std::string& id, std::uint64_t offset, const std::string& base64);
  FinishedUpload finish(const std::string& id);
  // A finished upload, to be read by the job that uses it. It stays until that job succeeds and
  // discards it, so a job that fails can be tried again without sending the file again.
  FinishedUpload finished(const std::string& id) const;
  void discard(const std::string& id);

private:
  struct Entry {
    std::string name;
    std::uint64_t bytes = 0;
    bool finished = false;
  };
  std::filesystem::path fileOf(const std::string& id) const { return folder_ / (id + ".upload"); }
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

inline constexpr std::uint64_t kLargestUpload = 1024ull * 1024 * 1024;
inline constexpr const char* kUnknownUploadMessage = "That upload is unknown or already used. Upload the file again.";

}  // namespace ravo::service
