#pragma once
// Which JACK library the engines run with. The engines, and the service's own microphone and MIDI
// connection, speak JACK through whichever libjack the dynamic loader finds first. Debian's is
// jackd2's, which reaches only a running jackd; a stock desktop runs PipeWire instead, whose own
// libjack (what `pw-jack` puts first on LD_LIBRARY_PATH) serves the same API. When no JACK server
// answers and PipeWire runs, the service puts PipeWire's libjack folder first on LD_LIBRARY_PATH
// and starts itself again, so that it and every engine it spawns reach PipeWire with no set-up.
// Whenever a JACK server answers (jackd2, or PipeWire through a user's own `pw-jack`), or nothing
// is there to switch to, the environment stays exactly as it was.
//
// Threads: `chooseEngineEnvironment` runs on the main thread before the service starts any other
// work (it may replace the process image). The rest are plain functions. Failure: an observation
// that cannot be made counts as "not there", so the environment is left alone.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ravo::service {

// What a JACK client opened with the library this process loaded met.
enum class JackAnswer {
  Answers,   // a server took the client
  NoServer,  // the library found no server
  NoReply,   // the open did not come back in time: a server is there but hangs
};

// Everything the choice depends on, observed at one moment.
struct SoundServerFacts {
  JackAnswer jack = JackAnswer::NoServer;
  bool pipewireRuns = false;                // PipeWire's socket takes a connection
  std::optional<std::string> pipewireJack;  // the folder holding PipeWire's libjack, when installed
  std::optional<std::string> libraryPath;   // LD_LIBRARY_PATH as inherited, nothing when unset
};

// The LD_LIBRARY_PATH the service and its engines must run with, or nothing to keep the
// environment as it is: PipeWire's folder ahead of what was set, only when no JACK server answers,
// PipeWire runs, its libjack is installed and the folder is not on the path already.
std::optional<std::string> engineLibraryPath(const SoundServerFacts& facts);

// Opens and closes a JACK client that never starts a server, with the library this process
// loaded; waits at most `limit` for the answer.
JackAnswer askJackServer(std::chrono::milliseconds limit);

// Whether a PipeWire server listens on its socket: `remote` (PIPEWIRE_REMOTE; "pipewire-0" when
// unset) inside `runtimeFolder` (PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR), or `remote` itself
// when it is an absolute path. A socket file left by a server that ended takes no connection.
bool pipewireListens(const std::optional<std::string>& runtimeFolder, const std::optional<std::string>& remote);

// The folders PipeWire's libjack may be installed in, most likely first: beside the libjack this
// process loaded (the multiarch folder on Debian and Ubuntu), the build's multiarch folder, then
// the lib64 and plain lib layouts of other distributions.
std::vector<std::string> pipewireJackCandidates();
// The first of `candidates` that holds libjack.so.0, or nothing.
std::optional<std::string> findPipewireJack(const std::vector<std::string>& candidates);

// Observes the facts, decides, and, when PipeWire's libjack must be used, sets LD_LIBRARY_PATH and
// runs this program again with the same arguments (`argv` as main received it). The JACK server is
// asked only when its answer decides (PipeWire runs and its libjack is not on the path yet), so a
// machine with neither PipeWire nor a switch to make pays nothing. Returns when the environment
// stays as it is, or when the new start failed (the engines then still inherit the new path).
void chooseEngineEnvironment(char** argv);

}  // namespace ravo::service
