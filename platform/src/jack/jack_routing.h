#pragma once
// Routes between a device and the engine's ports as JACK connections: a channel map applied by
// connecting ports, and read back from the connections the server holds, so whatever another
// program changed shows in the map.
//
// Input maps have one entry per engine input port naming the device capture channel (from 0)
// that feeds it; output maps one entry per device playback channel naming the engine output
// channel that feeds it. -1 in either: nothing connected.
//
// Threads: the caller's (main) thread.
// Failure: a map naming a channel that does not exist gives kJackInvalidMap and changes nothing;
// a connection the server refuses gives the server's status, with the side half applied.
#include "jack_devices.h"
#include "ravo/platform/audio_format.h"

#include <jack/jack.h>

#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace ravo::platform::jack {

struct JackConnection {
  std::string source;       // full name of the port the audio leaves
  std::string destination;  // full name of the port the audio enters
  bool operator==(const JackConnection&) const = default;
};

// Replaces every connection into `engineInputs` by the ones `map` asks for; `made` receives them.
OSStatus applyInputMap(jack_client_t* client, const JackDevice& device, std::span<jack_port_t* const> engineInputs,
                       std::span<const int32_t> map, std::vector<JackConnection>& made);
// Replaces every connection out of `engineOutputs` by the ones `map` asks for; `made` receives them.
OSStatus applyOutputMap(jack_client_t* client, const JackDevice& device, std::span<jack_port_t* const> engineOutputs,
                        std::span<const int32_t> map, std::vector<JackConnection>& made);

// The maps the engine's own connections make now, kJackUnexpectedConnection where they fit no
// map. Connections between other programs and the device's ports are not the route's and are
// left out.
std::vector<int32_t> readInputMap(jack_client_t* client, const JackDevice& device,
                                  std::span<jack_port_t* const> engineInputs);
std::vector<int32_t> readOutputMap(jack_client_t* client, const JackDevice& device,
                                   std::span<jack_port_t* const> engineOutputs);

// Whether the server holds `connection` now.
bool isConnected(jack_client_t* client, const JackConnection& connection);

// The connections the engine's route was last set to, side by side, so that a connection another
// program removed can be told from the ones we replaced ourselves.
// Threads: the main thread sets, the live device's notifier thread checks; a lock serialises them.
class JackRoute {
public:
  enum class Side { input, output };
  void set(Side side, std::vector<JackConnection> connections);
  // Whether one of the route's connections is missing from the server now; missing ones are
  // forgotten, so each removal is found once.
  bool lostConnection(jack_client_t* client);
  // The route's connections of both sides, forgotten here: for the caller to remove.
  std::vector<JackConnection> take();

private:
  std::mutex mutex_;
  std::vector<JackConnection> input_;
  std::vector<JackConnection> output_;
};

}  // namespace ravo::platform::jack
