// JackClient: opening a client without starting a server, and the C callbacks that forward to
// its listener.
#include "jack_client.h"

#include "jack_cycle_order.h"

namespace ravo::platform::jack {
namespace {

// JackNoStartServer: a missing server must show as a failure, never as a server we started
// behind the user's back.
constexpr jack_options_t kOpenOptions = JackNoStartServer;

// Valid only because `install` registers a `JackListener*` as the argument: a pointer to a derived
// class stored there instead could come back wrong from this cast through `void*`.
JackListener& listenerOf(void* arg) { return *static_cast<JackListener*>(arg); }

int onProcess(jack_nframes_t frames, void* arg) {
  processCycleBegins();
  // The listener's result is held so that the cycle's end is marked after its last buffer access,
  // then handed to JACK, which takes non-zero as an error.
  const int result = listenerOf(arg).process(frames);
  processCycleEnds();
  return result;
}

void onShutdown(jack_status_t, const char*, void* arg) { listenerOf(arg).serverGone(); }

int onSampleRate(jack_nframes_t rate, void* arg) {
  listenerOf(arg).sampleRateChanged(rate);
  return 0;
}

int onBufferSize(jack_nframes_t frames, void* arg) {
  listenerOf(arg).bufferSizeChanged(frames);
  return 0;
}

// The register flag is dropped, so arrivals and departures look alike and the listener has to look
// at the graph again to tell them apart.
void onClientRegistration(const char*, int, void* arg) { listenerOf(arg).graphChanged(); }

void onPortRegistration(jack_port_id_t, int, void* arg) { listenerOf(arg).graphChanged(); }

// `connected` is zero when two ports were parted; new connections are not passed on.
void onPortConnect(jack_port_id_t, jack_port_id_t, int connected, void* arg) {
  if (connected == 0) listenerOf(arg).connectionRemoved();
}

int onXrun(void* arg) {
  listenerOf(arg).xrun();
  return 0;
}

void onLatency(jack_latency_callback_mode_t mode, void* arg) { listenerOf(arg).latency(mode); }

}  // namespace

std::unique_ptr<JackClient> JackClient::open(const std::string& name) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), kOpenOptions, &status);
  if (client == nullptr) return nullptr;
  // The constructor is private, so `std::make_unique` could not reach it.
  return std::unique_ptr<JackClient>(new JackClient(client));
}

JackClient::~JackClient() { jack_client_close(client_); }

// Registration stops at the first refusal. Callbacks set before it stay set and still point at
// `listener`, so it must outlive the client even when this gives false.
bool JackClient::install(JackListener& listener, Latency latency) {
  void* arg = &listener;
  jack_on_info_shutdown(client_, onShutdown, arg);
  if (latency == Latency::own && jack_set_latency_callback(client_, onLatency, arg) != 0) return false;
  return jack_set_process_callback(client_, onProcess, arg) == 0 &&
         jack_set_xrun_callback(client_, onXrun, arg) == 0 &&
         jack_set_sample_rate_callback(client_, onSampleRate, arg) == 0 &&
         jack_set_buffer_size_callback(client_, onBufferSize, arg) == 0 &&
         jack_set_client_registration_callback(client_, onClientRegistration, arg) == 0 &&
         jack_set_port_registration_callback(client_, onPortRegistration, arg) == 0 &&
         jack_set_port_connect_callback(client_, onPortConnect, arg) == 0;
}

// JACK keeps one shutdown handler per client, so this and `install` replace each other's. `gone`
// is held by address and must outlive the client.
void JackClient::watchShutdown(std::atomic<bool>& gone) {
  jack_on_info_shutdown(
      client_, [](jack_status_t, const char*, void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }, &gone);
}

bool JackClient::activate() { return jack_activate(client_) == 0; }

void JackNamesRelease::operator()(const char** names) const {
  if (names != nullptr) jack_free(static_cast<void*>(names));
}

}  // namespace ravo::platform::jack
