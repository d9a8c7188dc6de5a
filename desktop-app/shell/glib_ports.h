#pragma once
// The core's platform ports on the GLib main loop: timers are main-context sources, the service
// is spawned in its own process group and its exit is watched by a child-watch source, so every
// callback the core receives runs on the main thread without any hand-over of our own.
//
// Main thread only. Nothing here throws; failures come back as texts or are ignored, as the ports
// ask.
#include "ravo/desktop/platform_ports.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ravo::desktop::shell {

class SteadyClock final : public Clock {
public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

class MainLoopScheduler final : public Scheduler {
public:
  std::unique_ptr<TimerHandle> repeating(std::chrono::steady_clock::duration interval,
                                         std::function<void()> tick) override;
  std::unique_ptr<TimerHandle> once(std::chrono::steady_clock::duration delay, std::function<void()> fire) override;
};

class SpawnLauncher final : public ProcessLauncher {
public:
  ProcessStart start(const ServiceCommand& command, std::function<void()> exited) override;
  void signalProcess(int pid, ProcessSignal signal) override;
  void signalGroup(int group, ProcessSignal signal) override;
  int currentProcessId() const override;
};

class FileReadyReader final : public ReadyFileReader {
public:
  std::optional<std::string> read(const std::filesystem::path& path) override;
  void remove(const std::filesystem::path& path) override;
};

class FileResultWriter final : public ResultFileWriter {
public:
  void write(const std::filesystem::path& path, const std::string& text) override;
};

class TemporaryRuntimeFolders final : public RuntimeFolders {
public:
  std::filesystem::path temporaryFolder() const override;
  std::optional<std::string> createPrivateFolder(const std::filesystem::path& path) override;
  void removeTree(const std::filesystem::path& path) override;
};

class DataFolderLog final : public ServiceLog {
public:
  ~DataFolderLog() override { close(); }
  LogOpening open(const std::filesystem::path& dataFolder) override;
  void close() override;

private:
  int fd_ = -1;
};

}  // namespace ravo::desktop::shell
