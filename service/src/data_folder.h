#pragma once
// The guitarist's data folder: tones, songs, takes and uploads. Folders are 0700 and files 0600;
// one service at a time may use a folder, which a lock held for the service's life ensures.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace ravo::service {

// The XDG data home's "RavoTone" folder (normally ~/.local/share/RavoTone).
std::filesystem::path defaultDataFolder();

class DataFolder {
public:
  // Creates the folder and its parts and takes the lock; the text of the failure otherwise.
  static std::variant<DataFolder, std::string> open(const std::filesystem::path& root);
  DataFolder(DataFolder&& other) noexcept;
  DataFolder& operator=(DataFolder&&) = delete;
  ~DataFolder();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path studio() const { return root_ / "studio"; }
  std::filesystem::path songs() const { return root_ / "songs"; }
  std::filesystem::path uploads() const { return root_ / "uploads"; }
  std::filesystem::path tonesFile() const { return root_ / "tones.json"; }
  std::filesystem::path sessionFile() const { return root_ / "session.json"; }

private:
  DataFolder(std::filesystem::path root, int lock) : root_(std::move(root)), lock_(lock) {}
  std::filesystem::path root_;
  int lock_ = -1;
};

inline constexpr const char* kDataFolderInUseMessage =
    "Another Ravo Tone service is already using this data folder. Quit it first.";

}  // namespace ravo::service
