#pragma once
// The devices a JACK server shows now: every client that owns physical audio ports, with its
// capture and playback ports in the server's order, its channel names and its lasting uid.
//
// Threads: the caller's; a scan reads the server's port table through `client` and keeps nothing.
// Failure: a scan of a server that went away lists nothing.
#include <jack/jack.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::platform::jack {

struct JackDevicePort {
  std::string fullName;     // "client:port", what connections name
  std::string channelName;  // what the guitarist reads
};

struct JackDevice {
  std::string client;  // the device's name
  std::string uid;
  std::vector<JackDevicePort> captures;   // physical outputs into the graph: the device's inputs
  std::vector<JackDevicePort> playbacks;  // physical inputs from the graph: the device's outputs
};

// The devices in order of their first port in the server's list.
std::vector<JackDevice> scanDevices(jack_client_t* client);

// The uid of a device client from the first alias its ports carry. jackd2 names its hardware
// ports by alias after the card ("alsa_pcm:hw:1:out1", "dummy_pcm:dummy:out1"), which stays the
// same when the server restarts, while its client is always "system"; the alias without its
// last component is therefore the device. Clients whose ports carry no alias (PipeWire's
// devices, programs that own physical ports) are known by their client name.
std::string deviceUid(std::string_view client, std::optional<std::string_view> firstAlias);

// The name of one channel: the port's short name, unless that is only digits and an alias
// exists, whose last component is then more telling.
std::string channelName(std::string_view shortName, std::optional<std::string_view> firstAlias);

}  // namespace ravo::platform::jack
