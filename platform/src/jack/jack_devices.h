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
  std::string channelName;  // what the guitarist reads; as the server has it, maybe not UTF-8
  bool operator==(const JackDevicePort&) const = default;
};

struct JackDevice {
  std::string client;  // the device's name, as the server has it (maybe not UTF-8)
  std::string uid;     // always UTF-8, and unique within one scan
  std::vector<JackDevicePort> captures;   // physical outputs into the graph: the device's inputs
  std::vector<JackDevicePort> playbacks;  // physical inputs from the graph: the device's outputs
  bool operator==(const JackDevice&) const = default;
};

// The devices in order of their first port in the server's list, each under a uid of its own.
//
// Two clients may claim the same uid: a bridge or a second server driver can carry aliases naming
// the card jackd2's "system" client drives. The first client in the server's port order keeps the
// claimed uid (jackd2 registers its driver's ports when it starts, before any client can, so
// "system" keeps its card's name however many clients come and go); a later claimant is known by
// its client name, which the server keeps unique and which stays the same while that program
// runs under that name, and only when even that is taken (an alias may spell another client's
// name) by that name with a count after it.
std::vector<JackDevice> scanDevices(jack_client_t* client);

// `text` as a uid that is always UTF-8: unchanged when it is UTF-8 already, else with every byte
// outside a well-formed sequence, and every '%', written as "%XX" (upper-case hex). The same bytes
// always give the same uid, and two texts that are not UTF-8 never give the same one; one that
// spells out the escapes of another in plain text is set apart by scanDevices like any clash.
std::string utf8Uid(std::string_view text);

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
