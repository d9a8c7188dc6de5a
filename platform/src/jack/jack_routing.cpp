// Channel maps as JACK connections: applying them port by port and reading them back from the
// server's connection lists.
#include "jack_routing.h"

#include "jack_client.h"
#include "ravo/platform/jack_backend.h"

#include <algorithm>
#include <cerrno>

namespace ravo::platform::jack {
namespace {

constexpr int32_t kSilent = -1;

// Every entry is kSilent or a channel below `channels`, and the map has no more entries than
// the receiving side has channels.
bool validMap(std::span<const int32_t> map, size_t receivers, size_t channels) {
  // A map may be shorter than the receiving side, even empty: receivers past its end get no
  // connection from the engine. With 2 channels, {1, -1} is valid, while {2} and {-2} are refused.
  if (map.size() > receivers) return false;
  return std::all_of(map.begin(), map.end(), [channels](int32_t entry) {
    return entry == kSilent || (entry >= 0 && static_cast<size_t>(entry) < channels);
  });
}

// jack_connect reports a connection that already exists as EEXIST; the route holds it either way.
OSStatus connect(jack_client_t* client, const JackConnection& connection) {
  const int status = jack_connect(client, connection.source.c_str(), connection.destination.c_str());
  return status == 0 || status == EEXIST ? kNoErr : static_cast<OSStatus>(status);
}

// jack_port_disconnect drops every connection of a port, whoever made it. The loop stops at the
// first refusal, with the ports before it already disconnected.
OSStatus disconnectAll(jack_client_t* client, std::span<jack_port_t* const> ports) {
  for (jack_port_t* port : ports) {
    const int status = jack_port_disconnect(client, port);
    if (status != 0) return static_cast<OSStatus>(status);
  }
  return kNoErr;
}

std::vector<std::string> connectionsOf(jack_client_t* client, const jack_port_t* port) {
  std::vector<std::string> names;
  // JACK returns a null pointer, not an empty array, for a port with no connections; otherwise the
  // array ends with a null entry.
  JackNames connected(jack_port_get_all_connections(client, port));
  if (!connected) return names;
  for (const char** name = connected.get(); *name != nullptr; ++name) names.emplace_back(*name);
  return names;
}

// The position in `ports` is the channel number the maps use, so callers can store the result as
// an entry directly.
int32_t indexOf(const std::vector<JackDevicePort>& ports, const std::string& fullName) {
  auto it =
      std::find_if(ports.begin(), ports.end(), [&fullName](const JackDevicePort& p) { return p.fullName == fullName; });
  return it == ports.end() ? kJackUnexpectedConnection : static_cast<int32_t>(it - ports.begin());
}

int32_t indexOf(std::span<jack_port_t* const> ports, const std::string& fullName) {
  auto it =
      std::find_if(ports.begin(), ports.end(), [&fullName](jack_port_t* p) { return fullName == jack_port_name(p); });
  return it == ports.end() ? kJackUnexpectedConnection : static_cast<int32_t>(it - ports.begin());
}

}  // namespace

OSStatus applyInputMap(jack_client_t* client, const JackDevice& device, std::span<jack_port_t* const> engineInputs,
                       std::span<const int32_t> map, std::vector<JackConnection>& made) {
  // The map is checked before anything is disconnected, so an invalid one leaves both the
  // connections and `made` as they were.
  if (!validMap(map, engineInputs.size(), device.captures.size())) return kJackInvalidMap;
  if (const OSStatus status = disconnectAll(client, engineInputs); status != kNoErr) return status;
  // `made` is emptied only once the old connections are gone and then grows with each success, so
  // after a refused connection it lists the ones made before it.
  made.clear();
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] == kSilent) continue;
    JackConnection connection{device.captures[static_cast<size_t>(map[i])].fullName, jack_port_name(engineInputs[i])};
    if (const OSStatus status = connect(client, connection); status != kNoErr) return status;
    made.push_back(std::move(connection));
  }
  return kNoErr;
}

// Index and value swap roles against the input side: the index is a device playback channel, the
// value an engine output. {0, 0} plays engine output 0 on the first two channels, {1, 0} crosses
// them. Only the engine's ports are disconnected, so other programs keep their connections to the
// device.
OSStatus applyOutputMap(jack_client_t* client, const JackDevice& device, std::span<jack_port_t* const> engineOutputs,
                        std::span<const int32_t> map, std::vector<JackConnection>& made) {
  if (!validMap(map, device.playbacks.size(), engineOutputs.size())) return kJackInvalidMap;
  if (const OSStatus status = disconnectAll(client, engineOutputs); status != kNoErr) return status;
  made.clear();
  for (size_t j = 0; j < map.size(); ++j) {
    if (map[j] == kSilent) continue;
    JackConnection connection{jack_port_name(engineOutputs[static_cast<size_t>(map[j])]), device.playbacks[j].fullName};
    if (const OSStatus status = connect(client, connection); status != kNoErr) return status;
    made.push_back(std::move(connection));
  }
  return kNoErr;
}

std::vector<int32_t> readInputMap(jack_client_t* client, const JackDevice& device,
                                  std::span<jack_port_t* const> engineInputs) {
  // The result has one entry per engine input, so a shorter map reads back padded: {1} applied to
  // two inputs returns {1, -1}.
  std::vector<int32_t> map;
  for (jack_port_t* port : engineInputs) {
    // Any source counts here, since whatever feeds this port reaches the engine. Two sources, or
    // one that is not a capture of `device`, give kJackUnexpectedConnection.
    const std::vector<std::string> sources = connectionsOf(client, port);
    if (sources.empty())
      map.push_back(kSilent);
    else if (sources.size() > 1)
      map.push_back(kJackUnexpectedConnection);
    else
      map.push_back(indexOf(device.captures, sources.front()));
  }
  return map;
}

std::vector<int32_t> readOutputMap(jack_client_t* client, const JackDevice& device,
                                   std::span<jack_port_t* const> engineOutputs) {
  std::vector<int32_t> map;
  for (const JackDevicePort& playback : device.playbacks) {
    // `device` holds names from an earlier scan, so a port may have gone since; its channel is
    // then marked instead of dropped, which keeps later entries at their own index.
    const jack_port_t* port = jack_port_by_name(client, playback.fullName.c_str());
    if (port == nullptr) {
      map.push_back(kJackUnexpectedConnection);
      continue;
    }
    // Only our own connections make the map. Other programs share the device's channels as a
    // matter of course (every desktop sound does under PipeWire, a second engine may play to the
    // same speakers): what they play beside ours does not change what ours plays, so they are not
    // counted. Two of our outputs on one channel fit no map.
    std::vector<int32_t> ours;
    for (const std::string& source : connectionsOf(client, port)) {
      const int32_t index = indexOf(engineOutputs, source);
      if (index != kJackUnexpectedConnection) ours.push_back(index);
    }
    if (ours.empty())
      map.push_back(kSilent);
    else if (ours.size() > 1)
      map.push_back(kJackUnexpectedConnection);
    else
      map.push_back(ours.front());
  }
  return map;
}

bool isConnected(jack_client_t* client, const JackConnection& connection) {
  const jack_port_t* source = jack_port_by_name(client, connection.source.c_str());
  // A source port that no longer exists counts as not connected, so a vanished device shows up as
  // a lost connection.
  return source != nullptr && jack_port_connected_to(source, connection.destination.c_str()) != 0;
}

void JackRoute::set(Side side, std::vector<JackConnection> connections) {
  std::lock_guard lock(mutex_);
  (side == Side::input ? input_ : output_) = std::move(connections);
}

std::vector<JackConnection> JackRoute::take() {
  std::lock_guard lock(mutex_);
  std::vector<JackConnection> all = std::move(input_);
  all.insert(all.end(), output_.begin(), output_.end());
  // A moved-from vector has no guaranteed contents, so `input_` is cleared explicitly; `output_`
  // was copied and is cleared so that a second call returns nothing.
  input_.clear();
  output_.clear();
  return all;
}

bool JackRoute::lostConnection(jack_client_t* client) {
  std::lock_guard lock(mutex_);
  bool lost = false;
  for (std::vector<JackConnection>* connections : {&input_, &output_}) {
    // The missing connections are erased under the same lock that found them. Of three with the
    // middle one gone, two stay, and the next call returns false unless another goes.
    const auto kept = std::remove_if(connections->begin(), connections->end(),
                                     [client](const JackConnection& c) { return !isConnected(client, c); });
    lost = lost || kept != connections->end();
    connections->erase(kept, connections->end());
  }
  return lost;
}

}  // namespace ravo::platform::jack
