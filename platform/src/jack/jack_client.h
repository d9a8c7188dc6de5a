#pragma once
// One connection to a JACK server: opened without ever starting a server, closed on destruction,
// and the server's callbacks forwarded to one listener.
//
// Threads: open, install, activate and close run on the caller's thread. The listener's `process`
// runs on JACK's real-time thread; its other calls run on JACK's notification thread (or, for
// `serverGone`, whichever JACK thread noticed). A listener must outlive the client's close.
// Failure: `open` gives nothing when no server answers; `install` and `activate` give false.
#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <string>

namespace ravo::platform::jack {

// What a client hears from the server. Every call must return promptly; `process` must not
// allocate, lock, block or log.
class JackListener {
public:
  virtual ~JackListener() = default;
  virtual int process(jack_nframes_t frames) noexcept = 0;
  virtual void serverGone() noexcept = 0;
  virtual void sampleRateChanged(jack_nframes_t rate) noexcept = 0;
  virtual void bufferSizeChanged(jack_nframes_t frames) noexcept = 0;
  // A client came or went, or a port was registered or unregistered.
  virtual void graphChanged() noexcept = 0;
  virtual void connectionRemoved() noexcept = 0;
  // The server missed a deadline: a cycle came late, or periods were lost.
  virtual void xrun() noexcept {}
  // The server asks for the client's port latencies of `mode`; only for a listener installed
  // with its own latency (JACK's own rule covers the others).
  virtual void latency(jack_latency_callback_mode_t mode) noexcept { (void)mode; }
};

class JackClient {
public:
  // A client named `name` (or the server's variant of it) of the server libjack picks; nothing
  // when no server answers. Never starts one.
  static std::unique_ptr<JackClient> open(const std::string& name);
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  jack_client_t* handle() const { return client_; }

  // Whether the listener reports its ports' latencies itself (a client that delays what passes
  // through it), or JACK's rule does (through, with no delay of its own).
  enum class Latency { jacks, own };
  // Forwards every callback to `listener`; before activation only, as JACK requires.
  bool install(JackListener& listener, Latency latency = Latency::jacks);
  // Sets `gone` when the server goes away; for clients that need no other callback.
  void watchShutdown(std::atomic<bool>& gone);
  bool activate();

private:
  explicit JackClient(jack_client_t* client) : client_(client) {}
  jack_client_t* client_;
};

// The names a `jack_get_ports` style call returned, freed with jack_free.
struct JackNamesRelease {
  void operator()(const char** names) const;
};
using JackNames = std::unique_ptr<const char*, JackNamesRelease>;

}  // namespace ravo::platform::jack
