#pragma once
// The JACK backend: the machine's devices as a JACK server shows them, and live streams that run
// as JACK clients of that server.
//
// A device is one JACK client that owns physical audio ports: its capture ports are its inputs,
// its playback ports its outputs, in the order the server lists them. Each device is known by a
// uid that survives restarts of the server and of this program, and by an id given in order of
// first sight, never reused while the process lives; the inventory and every live device of one
// backend share the same ids.
//
// Threads: the inventory and the units run on the caller's (main) thread; each live device has a
// real-time callback on JACK's process thread, which only walks what the main thread prepared,
// and a notifier thread of its own that calls the configuration-change handler.
// Failure: no server reachable shows as a non-zero status from the first inventory read, or as no
// live device at all. The backend never starts a JACK server.
#include "ravo/platform/audio_format.h"
#include "ravo/platform/live_device.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ravo::platform {

// The first device id a backend gives; later devices count up from it. Far from 0 so that an id
// never looks like "no device".
inline constexpr AudioObjectId kFirstJackDeviceId = 100;

// The name a live device's client asks the server for (the server adds a suffix when it is taken).
inline constexpr const char* kJackEngineClientName = "Ravo Tone";
// The engine's own ports: guitar inputs fed by the input map, monitor outputs spread over the
// device by the output map.
inline constexpr uint32_t kJackEngineChannels = 2;
inline constexpr std::array<const char*, kJackEngineChannels> kJackEngineInputPorts{"guitar_in_1", "guitar_in_2"};
inline constexpr std::array<const char*, kJackEngineChannels> kJackEngineOutputPorts{"monitor_out_1", "monitor_out_2"};

// Statuses of the backend's reads and units; callers treat every non-zero status alike, the
// values only tell the reasons apart.
inline constexpr OSStatus kJackNoServer = kErrNoConnection;  // no server reachable, or it went away
inline constexpr OSStatus kJackUnknownDevice = -10851;       // no such id, or its ports are gone now
inline constexpr OSStatus kJackInvalidPlace = -10866;        // a scope and element that hold no such property
inline constexpr OSStatus kJackInvalidMap = -10850;          // a map naming a channel that does not exist
inline constexpr OSStatus kJackBlockTooSmall = -10877;       // a map read into a block too small for it
inline constexpr OSStatus kJackNoDeviceSelected = kErrUninitialized;

// A channel-map entry read back where the engine's own connections fit no map: several sources
// feed an engine input, a port that is neither the device's nor ours does, or several engine
// outputs play into one device channel. What other programs play into the device's channels is
// theirs and never shows. It differs from every entry a map can be set to (-1 and the channel
// indexes).
inline constexpr int32_t kJackUnexpectedConnection = -3;

// A backend on the server libjack picks (JACK_DEFAULT_SERVER, else the default one).
std::unique_ptr<AudioBackend> makeJackBackend();

}  // namespace ravo::platform
