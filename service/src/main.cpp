// RavoToneService: the local service behind the workspace page. It keeps the guitarist's tones,
// songs and takes in the data folder, drives the engines, and serves the page on 127.0.0.1.
#include "access_guard.h"
#include "bundle_paths.h"
#include "child_process.h"
#include "connection_file.h"
#include "data_folder.h"
#include "engine_environment.h"
#include "http_routes.h"
#include "json_files.h"
#include "launch_options.h"
#include "parent_watch.h"
#include "ready_file.h"
#include "service_failure.h"
#include "session_token.h"
#include "songs.h"
#include "studio.h"
#include "upload_store.h"
#include "voice_companion.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace ravo::service;

namespace {
constexpr const char* kCannotListenMessage = "The local service could not listen on 127.0.0.1.";
constexpr const char* kCannotWriteReadyMessage = "The ready file could not be written.";
constexpr const char* kNoConnectionFileMessage = "The connection file for assistant integrations could not be written: ";
constexpr int kWorkerThreads = 64;

// The one place the process's end is decided: by app/shutdown, SIGTERM or the parent's death.
class ShutdownSignal {
public:
  void trigger() {
    std::lock_guard lock(mutex_);
    triggered_ = true;
    wake_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return triggered_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool triggered_ = false;
};

int reportFailure(const std::string& readyFile, const std::string& message) {
  std::cerr << "RavoToneService: " << message << std::endl;
  if (!readyFile.empty()) writeReadyFile(readyFile, Json{{"error", message}});
  return 2;
}

void openInBrowser(const std::string& url) {
  std::thread([url] { runTool("/usr/bin/xdg-open", {url}); }).detach();
}
}  // namespace

// The companion's tone commands act on the studio's saved tones, or on the playing song's slots.
class ToneActions : public CompanionActions {
public:
  ToneActions(Studio& studio, Songs& songs) : studio_(studio), songs_(songs) {}
  std::vector<std::string> toneNames() override {
    std::vector<std::string> names;
    const Json library = studio_.tones();  // kept whole: the loop walks a part of it
    for (const Json& tone : library["tones"]) names.push_back(tone.value("name", ""));
    return names;
  }
  Json restoreStudioTone(const std::string& name) override { return studio_.restoreTone(name); }
  std::optional<std::vector<std::string>> songToneSlots() override { return songs_.playingToneSlots(); }
  Json switchSongTone(int slot) override { return songs_.tone(Json{{"slot", slot}}); }
  Json voiceStatus() override { return studio_.voiceStatus(); }

private:
  Studio& studio_;
  Songs& songs_;
};

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto parsed = parseLaunchOptions(arguments);
  if (auto* error = std::get_if<LaunchError>(&parsed)) return reportFailure(error->readyFile, error->message);
  const LaunchOptions options = std::get<LaunchOptions>(parsed);
  // Before anything else starts: the choice may start this program again on PipeWire's libjack,
  // which the service's microphone and MIDI connection load as the engines do.
  chooseEngineEnvironment(argv);

  // SIGTERM and SIGINT are taken by one thread with sigwait, so every other thread, the engines'
  // pipes and the HTTP workers alike, runs undisturbed; the engines are started with the default
  // signal state (child_process.cpp).
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto opened = DataFolder::open(options.dataFolder.empty() ? defaultDataFolder() : std::filesystem::path(options.dataFolder));
  if (auto* error = std::get_if<std::string>(&opened)) return reportFailure(options.readyFile, *error);
  DataFolder data = std::move(std::get<DataFolder>(opened));

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // The server's stop waits for idle keep-alive connections (a web view keeps several open), so
  // they are let go after a second: quitting must not wait on a page that merely stays open.
  server.set_keep_alive_timeout(1);
  server.set_tcp_nodelay(true);  // replies are small; waiting to fill a segment only adds delay
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) return reportFailure(options.readyFile, kCannotListenMessage);

  const BundlePaths paths = BundlePaths::ofThisProgram();
  JobBoard jobs;
  UploadStore uploads(data.uploads());
  std::unique_ptr<Studio> studio;
  std::unique_ptr<Songs> songs;
  try {
    studio = std::make_unique<Studio>(paths, data, jobs, uploads);
    songs = std::make_unique<Songs>(paths, data, jobs, uploads, *studio);
    if (auto session = readJsonFile(data.sessionFile())) studio->restoreSession(session->value("studio", Json::object()));
  } catch (const ServiceFailure& failure) {
    return reportFailure(options.readyFile, failure.what());
  }
  ToneActions toneActions(*studio, *songs);
  VoiceCompanion voice(data.root() / "companion.json", toneActions, jackMidiSender(), options.autoConnect);
  const AccessGuard guard(newSessionToken(), port);

  std::mutex saveMutex;
  auto saveSession = [&] {
    std::lock_guard lock(saveMutex);
    try {
      writeJsonFile(data.sessionFile(), Json{{"studio", studio->sessionRecord()}});
    } catch (const ServiceFailure& failure) {
      std::cerr << "RavoToneService: the session could not be saved: " << failure.what() << std::endl;
    }
  };
  ShutdownSignal shutdown;
  installRoutes(server, RouteTargets{guard, paths.staticFiles, *studio, *songs, uploads, voice, saveSession,
                                     [&] { shutdown.trigger(); }, paths.resources});

  std::thread signals([&] {
    int signal = 0;
    sigwait(&endSignals, &signal);
    shutdown.trigger();
  });
  signals.detach();
  ParentWatch parentWatch(options.parentPid, [&] { shutdown.trigger(); });

  std::thread ending([&] {
    shutdown.wait();
    saveSession();
    songs->shutdown();
    studio->shutdown();
    server.stop();
  });

  // Assistant integrations find the service through this file; it is removed when main returns.
  // It is in place before the ready file, so whoever sees the service ready can find it there too.
  const ConnectionFile connection(data.root() / kConnectionFileName, guard.origin(), guard.token(), getpid());
  if (connection.failure()) std::cerr << "RavoToneService: " << kNoConnectionFileMessage << *connection.failure() << std::endl;
  const std::string url = guard.origin() + "/#" + guard.token();
  if (!options.readyFile.empty()) {
    if (!writeReadyFile(options.readyFile, Json{{"url", url}, {"pid", static_cast<long long>(getpid())}})) {
      shutdown.trigger();
      ending.join();
      return reportFailure({}, kCannotWriteReadyMessage);
    }
  } else {
    // Started by hand: the address is the way in, so it is shown to the person who started it.
    std::cout << "Ravo Tone workspace: " << url << std::endl;
  }
  // Only a desktop session has a browser to show the page in.
  if (options.openBrowser && (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr)) {
    openInBrowser(url);
  }

  server.listen_after_bind();
  shutdown.trigger();  // the server can also end on its own (a listening error)
  ending.join();
  return 0;
}
